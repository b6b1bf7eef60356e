// The graph window's scope drawn offscreen: line, bar, scatter and histogram graphs, read back
// at a few places.
#include "analysis/ui/Graph.h"
#include "tests/support/TestSupport.h"

#include <qcustomplot.h>

#include <gtest/gtest.h>

namespace
{
constexpr int W = 480, H = 360;

struct Rendered {
    QImage image;
    QCustomPlot *plot;
    QPoint At(double x, double y) const
    {
        return QPoint(qRound(plot->xAxis->coordToPixel(x)), qRound(plot->yAxis->coordToPixel(y)));
    }
};

Rendered Draw(TfrmGraph &graph, const AnsiString &type, const AnsiString &x, const AnsiString &y,
              const std::vector<ChannelData> &channels)
{
    graph.GraphScope->Plot()->resize(W, H);
    graph.PlotChannels(type, x, y, channels.data(), static_cast<int>(channels.size()));
    Rendered r{graph.GraphScope->Render(W, H), graph.GraphScope->Plot()};
    if (qEnvironmentVariableIsSet("ARBOLYX_DUMP"))
        r.image.save(QString("/tmp/analysisui_%1.png").arg(QString::fromStdString(type)));
    return r;
}

// Same hue and clearly saturated (antialiased edges are paler), or white for white.
bool Near(QColor a, QColor b)
{
    if (b == QColor(Qt::white))
        return a.lightness() > 245;
    double d = std::abs(a.hueF() - b.hueF());
    d = std::min(d, 1 - d);
    return a.hsvSaturationF() > 0.4 && d < 0.04;
}

// Whether the colour is found within Radius pixels of p.
bool ColourAround(const QImage &image, QPoint p, QColor colour, int radius = 1)
{
    for (int dy = -radius; dy <= radius; ++dy)
        for (int dx = -radius; dx <= radius; ++dx) {
            QPoint q = p + QPoint(dx, dy);
            if (image.rect().contains(q) && Near(image.pixelColor(q), colour))
                return true;
        }
    return false;
}

ChannelData Channel(const AnsiString &style, std::vector<point> pts, const AnsiString &shape = "",
                    int colour = 0)
{
    ChannelData c;
    c.PlotStyle = style;
    c.PointShape = shape;
    c.Colour = colour;
    c.Points = std::move(pts);
    return c;
}

int DarkPixels(const QImage &image, QRect area)
{
    int count = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            count += image.pixelColor(x, y).lightness() < 80 ? 1 : 0;
    return count;
}
} // namespace

TEST(GraphRender, LineGraphWithTitleAndLabels)
{
    TfrmGraph graph;
    Rendered r =
        Draw(graph, "Line", "Seg Length", "Seg Area", {Channel("Line", {{0, 0}, {10, 10}, {20, 0}})});
    EXPECT_EQ(graph.ChannelCount, 1);
    EXPECT_EQ(graph.GraphScope->Title(), "Seg Length vs Seg Area");
    EXPECT_EQ(graph.GraphScope->XLabel(), "Seg Length");
    EXPECT_EQ(graph.GraphScope->YLabel(), "Seg Area");
    // The scope's first channel colour (red) along the line, white away from it.
    EXPECT_TRUE(ColourAround(r.image, r.At(5, 5), Qt::red));
    EXPECT_TRUE(ColourAround(r.image, r.At(15, 5), Qt::red));
    EXPECT_TRUE(Near(r.image.pixelColor(r.At(3, 9)), Qt::white));
    // The bold title above the plot, the axis label below it.
    EXPECT_GT(DarkPixels(r.image, QRect(W / 4, 2, W / 2, 30)), 20);
    EXPECT_GT(DarkPixels(r.image, QRect(W / 4, H - 28, W / 2, 26)), 10);
}

TEST(GraphRender, BarsAndHistogram)
{
    TfrmGraph graph;
    Rendered r = Draw(graph, "Bar", "Branch Order", "Seg Length",
                      {Channel("Bar", {{1, 4}, {2, 8}, {3, 2}}), Channel("Bar", {{5, 6}})});
    EXPECT_TRUE(ColourAround(r.image, r.At(2, 4), Qt::red, 0));
    EXPECT_TRUE(ColourAround(r.image, r.At(1, 1), Qt::red, 0));
    EXPECT_TRUE(Near(r.image.pixelColor(r.At(2.5, 7)), Qt::white));
    EXPECT_TRUE(ColourAround(r.image, r.At(3, 1) + QPoint(3, 0), Qt::red, 0));
    EXPECT_TRUE(Near(r.image.pixelColor(r.At(3, 3) + QPoint(3, 0)), Qt::white)); // above the short bar
    EXPECT_TRUE(ColourAround(r.image, r.At(5, 3), Qt::blue, 0)); // the second channel's colour

    r = Draw(graph, "Histogram", "Seg Length", "Frequency", {Channel("Bar", {{1.5f, 3}, {2.5f, 1}})});
    EXPECT_EQ(graph.GraphScope->Title(), "Seg Length Histogram");
    EXPECT_EQ(graph.GraphScope->YLabel(), "Frequency");
    EXPECT_TRUE(ColourAround(r.image, r.At(1.5, 2.5), Qt::red, 0));
    EXPECT_TRUE(ColourAround(r.image, r.At(2.5, 2.2) + QPoint(3, 0), Qt::white));
}

TEST(GraphRender, ScatterShapesAndChannelColours)
{
    TfrmGraph graph;
    const int green = 0x008000; // 0x00BBGGRR
    struct Case {
        const char *shape;
        bool corner, side; // drawn 3 px diagonally and 3 px to the right of the centre
    };
    const Case cases[] = {
        {"square", true, true}, {"Diamond", false, true}, {"PLUS", false, true}, {"Cross", true, false}};
    for (const Case &c : cases) {
        Rendered r = Draw(graph, "Scatter", "A", "B", {Channel("Scatter", {{1, 1}, {9, 9}}, c.shape, green)});
        QPoint p = r.At(9, 9);
        QColor g(0, 128, 0);
        EXPECT_TRUE(ColourAround(r.image, p, g, 0)) << c.shape;
        // Antialiased edges count as drawn: anything but the white background.
        EXPECT_EQ(r.image.pixelColor(p + QPoint(3, 3)).lightness() < 245, c.corner) << c.shape;
        EXPECT_EQ(r.image.pixelColor(p + QPoint(3, 0)).lightness() < 245, c.side) << c.shape;
    }
    // An unknown shape name keeps the shape the scope channel had.
    ChannelData c = Channel("Scatter", {}, "Hexagon", green);
    TSLScopeChannel s;
    s.SetPointShape(psStar);
    TfrmGraph::ApplyStyle(c, s);
    EXPECT_EQ(s.PointShape(), psStar);
    EXPECT_EQ(s.Color(), green);
}

TEST(GraphRender, FixedRangesCopeWithEqualEnds)
{
    TSLScope scope;
    scope.ZoomX(5, 5);
    scope.ZoomY(0, 0);
    EXPECT_LT(scope.XMinimum(), 5);
    EXPECT_GT(scope.XMaximum(), 5);
    EXPECT_LT(scope.YMinimum(), 0);
    EXPECT_GT(scope.YMaximum(), 0);
    scope.ZoomX(1, 3);
    EXPECT_DOUBLE_EQ(scope.XMinimum(), 1);
    EXPECT_DOUBLE_EQ(scope.XMaximum(), 3);
}
