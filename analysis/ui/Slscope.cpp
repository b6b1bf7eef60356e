/*
 * Draws channels of points as lines, points or bars on a QCustomPlot. Channels hold the data and
 * their settings; the plot's graphs are throwaway copies that RefreshView builds anew from them.
 * Changes to channels therefore show only after RefreshView. An axis follows the data until ZoomX
 * or ZoomY fixes its range.
 */
#include "analysis/ui/Slscope.h"

#include <qcustomplot.h>

#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace
{
QColor FromBGR(int colour)
{
    // Red sits in the lowest byte: 0x0000FF gives red and 0xFF0000 blue.
    return QColor(colour & 0xFF, (colour >> 8) & 0xFF, (colour >> 16) & 0xFF);
}

QCPScatterStyle::ScatterShape ToQcp(TSLPointShape shape)
{
    switch (shape) {
    case psSquare:
        return QCPScatterStyle::ssSquare;
    case psDiamond:
        return QCPScatterStyle::ssDiamond;
    case psPlus:
        return QCPScatterStyle::ssPlus;
    case psCross:
        return QCPScatterStyle::ssCross;
    case psStar:
        return QCPScatterStyle::ssStar;
    case psCircle:
        // Circles leave the switch here, so any value without a case of its own is drawn as a
        // circle too.
        break;
    }
    return QCPScatterStyle::ssCircle;
}

// A range whose ends coincide (one value, or nothing but zeros) is widened around its value.
QCPRange SafeRange(double minimum, double maximum)
{
    // NaN or infinite ends cannot be drawn, so a plain 0 to 1 stands in.
    if (!std::isfinite(minimum) || !std::isfinite(maximum))
        return QCPRange(0, 1);
    if (minimum > maximum)
        std::swap(minimum, maximum);
    if (maximum - minimum <= 0) {
        // A tenth of the value on each side: 50 gives 45 to 55, and 0 gives -1 to 1.
        double d = std::fabs(minimum) > 0 ? std::fabs(minimum) * 0.1 : 1.0;
        return QCPRange(minimum - d, maximum + d);
    }
    return QCPRange(minimum, maximum);
}
} // namespace

TSLScope::TSLScope(QWidget *parent) : QWidget(parent), plot(new QCustomPlot(this))
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(plot);
    plot->setBackground(Qt::white);
    plot->setObjectName("ScopePlot");
}

TSLScope::~TSLScope() = default;

int TSLScope::DefaultColour(int Index)
{
    // Red, blue, green, magenta, dark yellow, cyan, then round again.
    static const int colours[] = {0x0000FF, 0xFF0000, 0x008000, 0xFF00FF, 0x008080, 0xFFFF00};
    // Index 7 gives 7 % 6 = 1, blue again. The index must not be negative.
    return colours[Index % 6];
}

TSLScopeChannel &TSLScope::AddChannel()
{
    // Each channel has its own allocation, so a returned reference survives later additions and
    // ends with ClearChannels.
    channels.push_back(std::make_unique<TSLScopeChannel>());
    channels.back()->SetColor(DefaultColour(ChannelCount() - 1));
    return *channels.back();
}

TSLScopeChannel &TSLScope::Channel(int Index)
{
    // at throws for an index out of range; a negative one turns into a huge unsigned value and
    // throws as well.
    return *channels.at(static_cast<std::size_t>(Index));
}

void TSLScope::ClearChannels()
{
    channels.clear();
}

void TSLScope::SetTitle(const AnsiString &Text)
{
    title = Text;
    if (!titleElement) {
        // The new top row pushes the axes down one row. It is made once, and later calls only
        // change the text.
        plot->plotLayout()->insertRow(0);
        titleElement = new QCPTextElement(plot, QString(), QFont("Arial", 21, QFont::Bold));
        plot->plotLayout()->addElement(0, 0, titleElement);
    }
    titleElement->setText(QString::fromStdString(Text));
}

void TSLScope::SetXLabel(const AnsiString &Text)
{
    plot->xAxis->setLabel(QString::fromStdString(Text));
}

void TSLScope::SetYLabel(const AnsiString &Text)
{
    plot->yAxis->setLabel(QString::fromStdString(Text));
}

AnsiString TSLScope::XLabel() const
{
    return plot->xAxis->label().toStdString();
}

AnsiString TSLScope::YLabel() const
{
    return plot->yAxis->label().toStdString();
}

void TSLScope::SetTitleFont(const QFont &Font)
{
    // The font needs an element to act on, so one is made with the stored title if there is none
    // yet.
    if (!titleElement)
        SetTitle(title);
    titleElement->setFont(Font);
}

void TSLScope::SetLabelFont(const QFont &Font)
{
    plot->xAxis->setLabelFont(Font);
    plot->yAxis->setLabelFont(Font);
}

void TSLScope::ZoomX(double Minimum, double Maximum)
{
    // Tells RefreshView to put this range back after it has scaled the axes to the data.
    xAuto = false;
    plot->xAxis->setRange(SafeRange(Minimum, Maximum));
}

void TSLScope::ZoomY(double Minimum, double Maximum)
{
    yAuto = false;
    plot->yAxis->setRange(SafeRange(Minimum, Maximum));
}

double TSLScope::XMinimum() const
{
    // Reads the axis, not the data, so automatic margins are included.
    return plot->xAxis->range().lower;
}
double TSLScope::XMaximum() const
{
    return plot->xAxis->range().upper;
}
double TSLScope::YMinimum() const
{
    return plot->yAxis->range().lower;
}
double TSLScope::YMaximum() const
{
    return plot->yAxis->range().upper;
}

void TSLScope::RefreshView()
{
    // Deletes every graph and bar set of the last refresh, including the helper graphs for top
    // fills.
    plot->clearPlottables();
    std::vector<std::pair<QCPGraph *, const TSLScopeChannel *>> topFilled;
    bool anyPoint = false;
    for (const auto &owned : channels) {
        const TSLScopeChannel &c = *owned;
        if (!c.Visible())
            continue;
        QVector<double> xs, ys;
        xs.reserve(static_cast<int>(c.Points().size()));
        ys.reserve(static_cast<int>(c.Points().size()));
        for (const TSLPoint &p : c.Points()) {
            xs.push_back(p.x);
            ys.push_back(p.y);
        }
        anyPoint = anyPoint || !xs.isEmpty();
        QColor colour = FromBGR(c.Color());
        if (c.ChannelMode() == cmBar) {
            auto *bars = new QCPBars(plot->xAxis, plot->yAxis);
            // Absolute widths are in pixels, so bars keep their thickness when the axis range
            // changes.
            bars->setWidthType(QCPBars::wtAbsolute);
            bars->setWidth(std::max(1.0, c.Width()));
            bars->setPen(QPen(colour));
            bars->setBrush(colour);
            bars->setData(xs, ys);
            continue;
        }
        auto *graph = plot->addGraph();
        graph->setData(xs, ys);
        graph->setPen(QPen(colour, c.ChannelMode() == cmLine ? std::max(1.0, c.Width()) : 1.0));
        if (c.ChannelMode() == cmPoint) {
            graph->setLineStyle(QCPGraph::lsNone);
            graph->setScatterStyle(QCPScatterStyle(ToQcp(c.PointShape()), colour, colour, 9));
        } else {
            graph->setLineStyle(QCPGraph::lsLine);
            if (c.PointsVisible())
                graph->setScatterStyle(QCPScatterStyle(ToQcp(c.PointShape()), colour, colour, 6));
        }
        QColor fill = colour;
        fill.setAlpha(110);
        // A brush alone fills between the curve and the zero line. Filling to the top has to wait
        // until the y range is final.
        if (c.Shading() == csmZero)
            graph->setBrush(fill);
        else if (c.Shading() == csmTop)
            topFilled.push_back({graph, &c});
    }
    if (anyPoint && (xAuto || yAuto)) {
        // Scale the automatic axes to the data, then give each a margin.
        QCPRange x = plot->xAxis->range(), y = plot->yAxis->range();
        // Rescales both axes, which is why the ranges were saved above: a zoomed axis gets its own
        // back. Without any point this is skipped and the ranges stay.
        plot->rescaleAxes();
        if (xAuto) {
            // A margin on both sides, so the outer bars and points are drawn whole.
            QCPRange r = SafeRange(plot->xAxis->range().lower, plot->xAxis->range().upper);
            // Data from 0 to 10 is shown from -0.5 to 10.5.
            plot->xAxis->setRange(r.lower - 0.05 * r.size(), r.upper + 0.05 * r.size());
        } else
            plot->xAxis->setRange(x);
        if (yAuto) {
            // Zero is always in view: values from 2 to 10 give 0 to 10.5, while -4 to 6 gives -4
            // to 6.5.
            QCPRange r = SafeRange(std::min(0.0, plot->yAxis->range().lower), plot->yAxis->range().upper);
            plot->yAxis->setRange(r.lower, r.upper + 0.05 * r.size());
        } else {
            plot->yAxis->setRange(y);
        }
    }
    // A fill up to the top runs to the axis' upper end, known only now.
    for (auto [graph, c] : topFilled) {
        // An invisible graph with the same x values, lying flat at the upper end, bounds the fill.
        // Added after the scaling, it cannot affect the ranges.
        auto *top = plot->addGraph();
        QVector<double> xs, ys;
        for (const TSLPoint &p : c->Points()) {
            xs.push_back(p.x);
            ys.push_back(plot->yAxis->range().upper);
        }
        top->setData(xs, ys);
        top->setPen(Qt::NoPen);
        QColor fill = FromBGR(c->Color());
        fill.setAlpha(110);
        graph->setBrush(fill);
        graph->setChannelFillGraph(top);
    }
    plot->replot();
}

QImage TSLScope::Render(int Width, int Height)
{
    // Draws the plot as last refreshed; channel changes since then are not included.
    return plot->toPixmap(Width, Height).toImage();
}
