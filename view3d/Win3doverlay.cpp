// The 3D window's volume overlay: the Data Overlay controls handed to the MultiTextureOverlay
// before each frame, and texture generation from the first stack under the progress dialog.
#include "view3d/Win3d.h"

#include "core/images/Imageproclib.h"
#include "platform/ScopeGuard.h"

#include <QAction>
#include <QCheckBox>
#include <QOpenGLContext>
#include <QScrollBar>

#include <cstring>

void TThreeDGUI::ApplyOverlayControls()
{
    if (!Overlay)
        return;
    Overlay->SetZScale(GetZAmplification());
    Overlay->Transparent = menuTransparent->isChecked();
    Overlay->AlphaScale = float(trackAlphaScale->value()) / 100;
    Overlay->Luminosity = float(trackLuminosity->value()) / 100;
    Overlay->GreaterThan = checkGTThresh->isChecked();
    Overlay->Threshold = float(barThreshold->value()) / 100;
    Overlay->CropXMin = float(progXMinSection->value()) / 100;
    Overlay->CropXMax = float(progXMaxSection->value()) / 100;
    Overlay->CropYMin = float(progYMinSection->value()) / 100;
    Overlay->CropYMax = float(progYMaxSection->value()) / 100;
    Overlay->CropZMin = float(progZMinSection->value()) / 100;
    Overlay->CropZMax = float(progZMaxSection->value()) / 100;
}

void TThreeDGUI::RenderStackOverlay()
{
    if (!Overlay)
        return;
    ApplyOverlayControls();
    Overlay->Render();
    if (menuBoundingBox->isChecked())
        Overlay->DrawBoundingBox();
}

bool TThreeDGUI::GenerateOverlayTextures()
{
    // The progress dialog processes events, so a second request can arrive meanwhile.
    if (!Overlay || OverlayGenerating)
        return false;
    const ThreeDHost &host = GetThreeDHost();
    MultiStack *stacks = host.Stacks ? host.Stacks() : nullptr;
    SerialStack *stack = stacks && !stacks->Stacks.empty() ? stacks->Stacks[0].get() : nullptr;
    if (!stack || stack->SliceCount() == 0 || !MakeCurrent())
        return false;

    const unsigned char *lookUp = host.DisplayLookUp ? host.DisplayLookUp() : nullptr;
    if (lookUp)
        std::memcpy(Overlay->LookUp, lookUp, 256);
    else
        BuildIdentityLookUp(Overlay->LookUp);

    if (menuJet->isChecked())
        BuildJetPalette(Overlay->ColourTable);
    else if (menuHotMetal->isChecked())
        BuildHotMetalPalette(Overlay->ColourTable);
    else if (menuIce->isChecked())
        BuildIcePalette(Overlay->ColourTable);
    else if (menuHSV->isChecked())
        BuildHSVPalette(Overlay->ColourTable);
    else if (menuArterial->isChecked())
        BuildArterialPalette(Overlay->ColourTable);
    else
        BuildGreyscalePalette(Overlay->ColourTable);

    if (menuBand->isChecked())
        BuildBandLookUp(Overlay->OpacityLookUp, 190, 200, 0.1f, 0.008f);
    else
        BuildQuadraticLookUp(Overlay->OpacityLookUp, menuQuadratic3->isChecked()   ? 4000
                                                     : menuQuadratic2->isChecked() ? 2000
                                                                                   : 500);
    if (!menuBrightOpaque->isChecked())
        ReverseLookUp(Overlay->OpacityLookUp);

    Overlay->MaxTextureSize = MaxTextureSize;
    // The dialog shows with the first texture: a generation refused before any (beyond the
    // budget, say) leaves its message alone on the screen, never under the dialog.
    bool started = false;
    Overlay->Progress =
        StackLoadCallback([this, &started](const AnsiString &Text, float Fraction, bool *Cancel) {
            const ThreeDHost &h = GetThreeDHost();
            if (!started && h.StartProgress)
                h.StartProgress("Generating textures for overlay...", this);
            started = true;
            if (h.UpdateProgress)
                h.UpdateProgress(Text, Fraction, Cancel);
            if (OverlayCancelRequest && Cancel)
                *Cancel = true;
            // Events processed meanwhile may have made another context current.
            MakeCurrent();
        });
    OverlayGenerating = true;
    OverlayCancelRequest = false;
    const platform::ScopeGuard finish([this, &started] {
        OverlayGenerating = false;
        Overlay->Progress = StackLoadCallback();
        if (started && GetThreeDHost().EndProgress)
            GetThreeDHost().EndProgress();
    });
    const bool made = Overlay->GenerateTextures(stack, menuSliceZOnly->isChecked() ? 1 : 0);
    DoneCurrent();
    return made && !OverlayCancelRequest;
}

void TThreeDGUI::FreeOverlayTextures()
{
    if (!Overlay)
        return;
    // Inside a frame the context is current already and must stay so.
    QOpenGLContext *context = GLArea ? GLArea->context() : nullptr;
    if (context && QOpenGLContext::currentContext() == context) {
        Overlay->FreeTextures();
    } else if (MakeCurrent()) {
        Overlay->FreeTextures();
        DoneCurrent();
    }
}
