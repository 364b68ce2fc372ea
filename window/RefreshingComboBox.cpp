#include "window/RefreshingComboBox.h"

void RefreshingComboBox::showPopup()
{
    if (Refresh)
        Refresh();
    QComboBox::showPopup();
}
