#pragma once
// The plotting component of the analysis windows: a scope of numbered channels, each drawn as a
// line, as bars or as points, over QCustomPlot.
#include "platform/Strings.h"

#include <QImage>
#include <QWidget>

#include <memory>
#include <vector>

class QCustomPlot;

enum TSLChannelMode { cmLine, cmBar, cmPoint };
enum TSLPointShape { psCircle, psSquare, psDiamond, psPlus, psCross, psStar };
// Area under a channel: none, from the curve down to zero, or from the curve up to the top.
enum TSLShadingMode { csmNone, csmZero, csmTop };

struct TSLPoint {
    double x = 0;
    double y = 0;
};

class TSLScopeChannel
{
public:
    void SetChannelMode(TSLChannelMode Mode) { mode = Mode; }
    TSLChannelMode ChannelMode() const { return mode; }
    void SetWidth(double Width) { width = Width; }
    double Width() const { return width; }
    // Colour in the 0x00BBGGRR form of the option files and channel settings.
    void SetColor(int Colour) { colour = Colour; }
    int Color() const { return colour; }
    void SetPointsVisible(bool Visible) { pointsVisible = Visible; }
    bool PointsVisible() const { return pointsVisible; }
    void SetPointShape(TSLPointShape Shape) { shape = Shape; }
    TSLPointShape PointShape() const { return shape; }
    void SetShading(TSLShadingMode Mode) { shading = Mode; }
    TSLShadingMode Shading() const { return shading; }
    void SetVisible(bool Visible) { visible = Visible; }
    bool Visible() const { return visible; }

    void AddXYPoint(double x, double y) { points.push_back({x, y}); }
    void ClearPoints() { points.clear(); }
    const std::vector<TSLPoint> &Points() const { return points; }

private:
    TSLChannelMode mode = cmLine;
    double width = 1;
    int colour = 0xFF0000;
    bool pointsVisible = false;
    TSLPointShape shape = psCircle;
    TSLShadingMode shading = csmNone;
    bool visible = true;
    std::vector<TSLPoint> points;
};

class TSLScope : public QWidget
{
public:
    explicit TSLScope(QWidget *parent = nullptr);
    ~TSLScope() override;

    int ChannelCount() const { return static_cast<int>(channels.size()); }
    // A new channel in line mode with the scope's colour for its position.
    TSLScopeChannel &AddChannel();
    TSLScopeChannel &Channel(int Index);
    void ClearChannels();

    void SetTitle(const AnsiString &Text);
    void SetXLabel(const AnsiString &Text);
    void SetYLabel(const AnsiString &Text);
    AnsiString Title() const { return title; }
    AnsiString XLabel() const;
    AnsiString YLabel() const;
    void SetTitleFont(const QFont &Font);
    void SetLabelFont(const QFont &Font);

    // Fixed axis ranges; a range whose ends are equal is widened around its value so the data
    // stays visible. Zooming an axis ends its automatic scaling.
    void ZoomX(double Minimum, double Maximum);
    void ZoomY(double Minimum, double Maximum);
    // Scales the axis to the data at every refresh.
    void SetXAutoScale(bool On) { xAuto = On; }
    void SetYAutoScale(bool On) { yAuto = On; }
    double XMinimum() const;
    double XMaximum() const;
    double YMinimum() const;
    double YMaximum() const;

    // Rebuilds the plot from the channels.
    void RefreshView();
    // The scope as it would be drawn at the given size (white background).
    QImage Render(int Width, int Height);
    QCustomPlot *Plot() const { return plot; }

    // The colour a new channel at the given position receives.
    static int DefaultColour(int Index);

private:
    QCustomPlot *plot;
    std::vector<std::unique_ptr<TSLScopeChannel>> channels;
    AnsiString title;
    bool xAuto = true;
    bool yAuto = true;
    class QCPTextElement *titleElement = nullptr;
};
