#include "window/TrafficChart.h"

#include <QChart>
#include <QChartView>
#include <QLineSeries>
#include <QPainter>
#include <QVBoxLayout>
#include <QValueAxis>

#include <algorithm>

namespace {

// Bytes per second between two counts; a count that went back (a new connection under
// the selection) has no rate.
double Rate(uint64_t now, uint64_t before, qint64 periodMs)
{
    return now < before || periodMs <= 0 ? 0.0 : double(now - before) * 1000.0 / double(periodMs);
}

void Append(QLineSeries& series, double x, double y, double oldest)
{
    series.append(x, y);
    // Only the last minute is shown; a minute's points are all there is to keep.
    int stale = 0;
    while (stale < series.count() && series.at(stale).x() < oldest)
        ++stale;
    if (stale > 0)
        series.removePoints(0, stale);
}

}  // namespace

TrafficChart::TrafficChart(Reader read, QWidget* parent) : QWidget(parent), Read(std::move(read))
{
    setObjectName(QStringLiteral("TrafficChart"));
    auto* chart = new QChart;
    static const char* const Names[] = {"All in", "All out", "Selected in", "Selected out"};
    for (int i = 0; i < 4; ++i) {
        Lines[i] = new QLineSeries(chart);
        Lines[i]->setName(QString::fromLatin1(Names[i]));
        chart->addSeries(Lines[i]);
    }
    TimeAxis = new QValueAxis(chart);
    TimeAxis->setTitleText(QStringLiteral("s"));
    TimeAxis->setLabelFormat(QStringLiteral("%d"));
    TimeAxis->setRange(0, SpanSeconds);
    RateAxis = new QValueAxis(chart);
    RateAxis->setTitleText(QStringLiteral("Bytes/s"));
    RateAxis->setLabelFormat(QStringLiteral("%.0f"));
    RateAxis->setRange(0, 1);
    chart->addAxis(TimeAxis, Qt::AlignBottom);
    chart->addAxis(RateAxis, Qt::AlignLeft);
    for (QLineSeries* line : Lines) {
        line->attachAxis(TimeAxis);
        line->attachAxis(RateAxis);
    }
    chart->legend()->setAlignment(Qt::AlignBottom);
    chart->setMargins(QMargins(4, 4, 4, 4));
    View = new QChartView(chart, this);  // it owns the chart
    View->setRenderHint(QPainter::Antialiasing);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(View);

    Clock.start();
    Timer.setInterval(SamplePeriodMs);
    connect(&Timer, &QTimer::timeout, this, [this] { Sample(); });
}

TrafficChart::~TrafficChart() = default;

void TrafficChart::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    LastMs = -1;  // a rate over the time it was hidden would be a guess
    Sample();
    Timer.start();
}

void TrafficChart::hideEvent(QHideEvent* event)
{
    Timer.stop();
    QWidget::hideEvent(event);
}

void TrafficChart::Sample()
{
    const Reading now = Read();
    const qint64 atMs = Clock.elapsed();
    ++Samples;
    const double x = double(atMs) / 1000.0;
    const double oldest = x - SpanSeconds;
    if (LastMs >= 0) {
        const qint64 period = atMs - LastMs;
        Append(*Lines[0], x, Rate(now.All.BytesIn, Last.All.BytesIn, period), oldest);
        Append(*Lines[1], x, Rate(now.All.BytesOut, Last.All.BytesOut, period), oldest);
    }
    // The selected connection's lines start again with each new selection.
    if (now.SelectedIdentity != Last.SelectedIdentity || !now.Selected) {
        Lines[2]->clear();
        Lines[3]->clear();
    } else if (LastMs >= 0 && Last.Selected) {
        const qint64 period = atMs - LastMs;
        Append(*Lines[2], x, Rate(now.Selected->BytesIn, Last.Selected->BytesIn, period), oldest);
        Append(*Lines[3], x, Rate(now.Selected->BytesOut, Last.Selected->BytesOut, period), oldest);
    }
    Last = now;
    LastMs = atMs;

    double highest = 1;
    for (QLineSeries* line : Lines)
        for (const QPointF& point : line->points())
            highest = std::max(highest, point.y());
    TimeAxis->setRange(std::max(0.0, x - SpanSeconds), std::max(double(SpanSeconds), x));
    RateAxis->setRange(0, highest * 1.1);
}

QList<QPointF> TrafficChart::Points(Series which) const
{
    return Lines[int(which)]->points();
}
