#pragma once
// The traffic chart of the connections window: bytes per second in and out over the last
// minute, of all connections together and of the one selected in the table, sampled once
// a second while the chart is shown. Hidden, its timer stops and it samples nothing.
// User-interface thread only.

#include "core/ConnectionCounters.h"

#include <QElapsedTimer>
#include <QList>
#include <QPointF>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <optional>

class QChartView;
class QLineSeries;
class QValueAxis;

class TrafficChart : public QWidget {
    Q_OBJECT

public:
    static constexpr int SamplePeriodMs = 1000;
    static constexpr int SpanSeconds = 60;

    // What one sample reads: every connection's totals, and the selected connection's
    // count (none without a selection). The identity tells a new selection from the old.
    struct Reading {
        TrafficTotals All;
        uint64_t SelectedIdentity = 0;
        std::optional<TrafficTotals> Selected;
    };
    using Reader = std::function<Reading()>;

    explicit TrafficChart(Reader read, QWidget* parent = nullptr);
    ~TrafficChart() override;

    enum class Series { AllIn, AllOut, SelectedIn, SelectedOut };
    // The points shown: x in seconds since the chart began, y in bytes per second.
    QList<QPointF> Points(Series which) const;
    bool IsSampling() const { return Timer.isActive(); }
    uint64_t SamplesTaken() const { return Samples; }

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void Sample();

    const Reader Read;
    QChartView* View = nullptr;
    QLineSeries* Lines[4] = {};
    QValueAxis* TimeAxis = nullptr;
    QValueAxis* RateAxis = nullptr;
    QTimer Timer;
    QElapsedTimer Clock;     // since the chart began
    qint64 LastMs = -1;      // of the last sample; -1: none since shown
    Reading Last;
    uint64_t Samples = 0;
};
