#pragma once
// A drop-down list that brings its items up to date each time the user opens it, however
// it is opened (click, F4, Alt+Down). User-interface thread.

#include <QComboBox>

#include <functional>

class RefreshingComboBox : public QComboBox {
    Q_OBJECT

public:
    explicit RefreshingComboBox(QWidget* parent = nullptr) : QComboBox(parent) {}

    // Called before the list opens; it may refill the items.
    void SetRefresh(std::function<void()> refresh) { Refresh = std::move(refresh); }
    void showPopup() override;

private:
    std::function<void()> Refresh;
};
