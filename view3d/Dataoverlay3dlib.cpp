#include "view3d/Dataoverlay3dlib.h"

#include "core/images/Imageproclib.h"
#include "platform/Messages.h"
#include "platform/Strings.h"

#include <GL/gl.h>
#include <GL/glu.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <map>
#include <new>

int NextPowerOfTwo(int Value)
{
    int p = 1;
    while (p < Value && p < (1 << 30))
        p <<= 1;
    return p;
}

namespace
{
// Empties OpenGL's error flags, so a later check blames only what follows. Bounded: a lost
// context can report an error on every call.
void ClearGLErrors()
{
    for (int i = 0; i < 32 && glGetError() != GL_NO_ERROR; i++) {
    }
}

AnsiString GLErrorText(GLenum Error)
{
    const GLubyte *text = gluErrorString(Error);
    return text ? AnsiString(reinterpret_cast<const char *>(text)) : "error " + IntToStr(Error);
}

// The largest texture side: the limit read at start-up, or OpenGL's answer when none was given.
int TextureLimit(int Known)
{
    if (Known > 0)
        return Known;
    GLint limit = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &limit);
    return limit > 0 ? limit : 64; // 64 is the least OpenGL 1.1 guarantees
}

// Whether a slice of W x H pixels needs a texture beyond Limit; says so when it does.
bool TooLarge(int W, int H, int Limit)
{
    if (NextPowerOfTwo(W) <= Limit && NextPowerOfTwo(H) <= Limit)
        return false;
    ShowMessage("The image stack overlay cannot be made: its slices need textures of " +
                IntToStr(NextPowerOfTwo(W)) + " x " + IntToStr(NextPowerOfTwo(H)) +
                " texels, but this OpenGL takes textures of at most " + IntToStr(Limit) + " x " +
                IntToStr(Limit) + ".");
    return true;
}

// Holds the messages of the calling thread while a slice is read, so that a slice that cannot
// be read gives one message, the overlay's, with the loader's reason in it.
class HeldMessages final : public platform::MessageService
{
public:
    HeldMessages() : Outer(platform::Messages()), Before(platform::SetThreadMessageService(this)) {}
    ~HeldMessages() override { platform::SetThreadMessageService(Before); }
    HeldMessages(const HeldMessages &) = delete;
    HeldMessages &operator=(const HeldMessages &) = delete;

    void ShowMessage(const std::string &Text) override { Texts.push_back(Text); }
    int MessageDlg(const std::string &Text, TMsgDlgType Type, unsigned Buttons) override
    {
        return Outer.MessageDlg(Text, Type, Buttons);
    }
    // Shows what was held where it would have gone.
    void Pass()
    {
        for (const std::string &text : Texts)
            Outer.ShowMessage(text);
        Texts.clear();
    }

    std::vector<std::string> Texts;

private:
    platform::MessageService &Outer;
    platform::MessageService *Before;
};

// Reads a slice through Read with the loader's messages held: the image, or NULL with Reason
// the loader's first message (empty when it gave none). The messages of a read that succeeds
// are shown as they would have been.
template <class Read> TFakeBitmap *ReadQuietly(Read read, AnsiString &Reason)
{
    HeldMessages held;
    TFakeBitmap *image = read();
    if (image && image->Data) {
        held.Pass();
        return image;
    }
    Reason = held.Texts.empty() ? AnsiString() : AnsiString(held.Texts.front());
    return nullptr;
}

void ShowUnreadable(int Index, int Count, const AnsiString &Reason)
{
    ShowMessage("The image stack overlay cannot be made: slice " + IntToStr(Index + 1) + " of " +
                IntToStr(Count) + " cannot be read." + (Reason.empty() ? AnsiString() : "\n\n" + Reason));
}

void CornerCube(float X, float Y, float Z, float Size)
{
    static const float Faces[6][4][3] = {
        {{-1, -1, 1}, {1, -1, 1}, {1, 1, 1}, {-1, 1, 1}},
        {{-1, -1, -1}, {-1, 1, -1}, {1, 1, -1}, {1, -1, -1}},
        {{-1, 1, -1}, {-1, 1, 1}, {1, 1, 1}, {1, 1, -1}},
        {{-1, -1, -1}, {1, -1, -1}, {1, -1, 1}, {-1, -1, 1}},
        {{1, -1, -1}, {1, 1, -1}, {1, 1, 1}, {1, -1, 1}},
        {{-1, -1, -1}, {-1, -1, 1}, {-1, 1, 1}, {-1, 1, -1}},
    };
    glPushMatrix();
    glTranslatef(X, Y, Z);
    glScalef(Size, Size, Size);
    glBegin(GL_QUADS);
    for (const auto &face : Faces)
        for (const auto &corner : face)
            glVertex3fv(corner);
    glEnd();
    glPopMatrix();
}
} // namespace

// ---- abstractDataOverlay ----

abstractDataOverlay::abstractDataOverlay()
{
    BuildIdentityLookUp(LookUp);
    BuildQuadraticLookUp(OpacityLookUp, 500);
    BuildGreyscalePalette(ColourTable);
}

abstractDataOverlay::~abstractDataOverlay() = default;

void abstractDataOverlay::CopyDisplaySettings(abstractDataOverlay *Source)
{
    if (!Source || Source == this)
        return;
    std::memcpy(LookUp, Source->LookUp, sizeof LookUp);
    std::memcpy(OpacityLookUp, Source->OpacityLookUp, sizeof OpacityLookUp);
    std::memcpy(ColourTable, Source->ColourTable, sizeof ColourTable);
    AlphaScale = Source->AlphaScale;
    Luminosity = Source->Luminosity;
    GreaterThan = Source->GreaterThan;
    Threshold = Source->Threshold;
    Textured = Source->Textured;
    AlphaTest = Source->AlphaTest;
    Transparent = Source->Transparent;
    const abstractDataOverlay &s = *Source;
    switch (View.Axis) {
    case 0: // slicing across x: the view's x runs along the stack's z, its z against the stack's x
        CropXMin = s.CropZMin, CropXMax = s.CropZMax;
        CropYMin = s.CropYMin, CropYMax = s.CropYMax;
        CropZMin = 1 - s.CropXMax, CropZMax = 1 - s.CropXMin;
        break;
    case 1:
        CropXMin = s.CropXMin, CropXMax = s.CropXMax;
        CropYMin = 1 - s.CropZMax, CropYMax = 1 - s.CropZMin;
        CropZMin = s.CropYMin, CropZMax = s.CropYMax;
        break;
    default:
        CropXMin = s.CropXMin, CropXMax = s.CropXMax;
        CropYMin = s.CropYMin, CropYMax = s.CropYMax;
        CropZMin = s.CropZMin, CropZMax = s.CropZMax;
        break;
    }
}

float abstractDataOverlay::CropCentre(int Axis)
{
    if (!Stack || Stack->SliceCount() == 0)
        return 0.0f;
    TFakeBitmap *first = Stack->GetBitmap(0);
    const float w = first ? float(first->Width) : 0.0f;
    const float h = first ? float(first->Height) : 0.0f;
    const float n = float(Stack->SliceCount());
    switch (Axis) {
    case 0:
        return (CropXMin + CropXMax) * w / 2 + float(Stack->OriginX);
    case 1:
        return (CropYMin + CropYMax) * h / 2 + float(Stack->OriginY);
    case 2:
        return (CropZMin + CropZMax) * n / 2 + Stack->OriginZ;
    default:
        return 0.0f;
    }
}

void abstractDataOverlay::DetachStack()
{
    Stack = nullptr;
    View.Stack = nullptr;
    View.ViewImage.reset();
    View.WorkImage.reset();
    View.CachedIndex = -1;
}

void abstractDataOverlay::DrawBoundingBox()
{
    if (!Stack || ViewSlices <= 0)
        return;
    glPushMatrix();
    // Placed by the scaled origin, as the slices are, so box and slices meet at any depth scale.
    glTranslatef(XScale * View.GetOriginX(), YScale * View.GetOriginY(), ZScale * View.GetOriginZ());
    glDisable(GL_TEXTURE_2D);
    glColor3f(0.5f, 0.5f, 0.9f);
    glLineWidth(2);
    const float w = float(ViewWidth), h = float(ViewHeight), n = float(ViewSlices);
    const float zA = (CropZMin * n + 0.5f) * ZScale, zB = (CropZMax * n - 0.5f) * ZScale;
    const float x0 = XScale * (CropXMin * w + 0.5f), x1 = XScale * (CropXMax * w - 0.5f);
    const float y0 = YScale * (CropYMin * h + 0.5f), y1 = YScale * (CropYMax * h - 0.5f);
    glEnable(GL_COLOR_MATERIAL);
    for (float z : {zA, zB}) {
        glBegin(GL_LINE_LOOP);
        glVertex3f(x0, y0, z);
        glVertex3f(x1, y0, z);
        glVertex3f(x1, y1, z);
        glVertex3f(x0, y1, z);
        glEnd();
    }
    glBegin(GL_LINES);
    for (float x : {x0, x1})
        for (float y : {y0, y1}) {
            glVertex3f(x, y, zA);
            glVertex3f(x, y, zB);
        }
    glEnd();
    const float size = 0.01f * std::max({std::fabs(zB - zA), std::fabs(y1 - y0), std::fabs(x1 - x0)});
    glColor3f(0.3f, 0.3f, 0.7f);
    for (float z : {zA, zB})
        for (float y : {y0, y1})
            for (float x : {x0, x1})
                CornerCube(x, y, z, size);
    glDisable(GL_COLOR_MATERIAL);
    glPopMatrix();
}

// ---- dataOverlayTextures ----

dataOverlayTextures::~dataOverlayTextures() = default;

void dataOverlayTextures::FreeTextures()
{
    for (unsigned &name : TextureNames)
        if (name != 0) {
            const GLuint n = name;
            glDeleteTextures(1, &n);
            name = 0;
        }
    TextureBytes = 0;
}

void dataOverlayTextures::AllocateSlices(int aCount)
{
    FreeTextures();
    aCount = std::max(aCount, 0);
    TextureNames.assign(std::size_t(aCount), 0u);
    Extents.assign(std::size_t(aCount), Extent{1.0f, 1.0f});
    Count = aCount;
}

bool dataOverlayTextures::Orient(SerialStack *aStack, int Axis)
{
    Stack = aStack;
    View.Stack = aStack;
    // Slice 0 gives the view its size: read first, so that when it cannot be read the one
    // message says so.
    AnsiString reason;
    if (!ReadQuietly([&] { return aStack->GetBitmap(0); }, reason)) {
        ShowUnreadable(0, aStack->SliceCount(), reason);
        return false;
    }
    IntMatrix3 m;
    IdentityMatrix(m);
    if (Axis == 0)
        RotateMatrixY(m);
    else if (Axis == 1)
        RotateMatrixX(m);
    View.SetOrientation(&m);
    ViewSlices = View.GetSliceCount();
    ViewWidth = View.GetWidth();
    ViewHeight = View.GetHeight();
    return ViewSlices > 0 && ViewWidth > 0 && ViewHeight > 0;
}

bool dataOverlayTextures::PlanTextures(SerialStack *aStack, int Axis, OverlayTexturePlan &Plan,
                                       OverlayTexturePlan *Halved)
{
    Plan = OverlayTexturePlan();
    OverlayTexturePlan half;
    if (!aStack || aStack->SliceCount() == 0)
        return false;
    if (!Orient(aStack, Axis))
        return false;
    const int limit = TextureLimit(MaxTextureSize);
    if (TooLarge(ViewWidth, ViewHeight, limit))
        return false;
    auto texelsOf = [](int W, int H) { return std::int64_t(NextPowerOfTwo(W)) * NextPowerOfTwo(H); };
    // Halving keeps the stack's depth and halves its width and height, whichever of the view's
    // sides and slice count they are.
    const int halfW = Axis == 0 ? ViewWidth : TFakeBitmap::HalfSide(ViewWidth);
    const int halfH = Axis == 1 ? ViewHeight : TFakeBitmap::HalfSide(ViewHeight);
    const int halfN = Axis == 2 ? ViewSlices : TFakeBitmap::HalfSide(ViewSlices);
    const std::int64_t texels = texelsOf(ViewWidth, ViewHeight), halfTexels = texelsOf(halfW, halfH);
    const std::int64_t plain = std::int64_t(ViewWidth) * ViewHeight, halfPlain = std::int64_t(halfW) * halfH;
    Plan.Count = ViewSlices;
    Plan.Largest = texels;
    half.Count = halfN;
    half.Largest = halfTexels;
    if (Axis != 2) {
        Plan.Bytes = 4 * texels * ViewSlices;
        Plan.Pixels = plain * ViewSlices;
        half.Bytes = 4 * halfTexels * halfN;
        half.Pixels = halfPlain * halfN;
    } else {
        // Slices across z are the pages themselves, whose sides may differ from slice 0's: each is
        // counted at its own texture, padded as it will be, from its image when loaded, else from
        // the sides its stack first measured it at; halving halves each side. A side beyond the
        // limit is counted at the limit: no texture is made beyond it. A page whose sides are
        // unknown is counted at the most its padding can take, four times its pixels; halved, at
        // the most halving leaves of them (half, along a side of one); one of no pixels (it
        // cannot be read) as slice 0.
        aStack->SliceBytes(); // measures the slices not measured yet, as they are
        std::map<AnsiString, TiffPageSizes> pages;
        const std::int64_t most = std::int64_t(limit) * limit;
        auto padded = [most](std::int64_t Pixels) { return Pixels >= most / 4 ? most : 4 * Pixels; };
        auto halfSide = [](std::int64_t Side) { return Side > 1 ? Side / 2 : Side; };
        auto texelsOfSides = [limit, &texelsOf](std::int64_t W, std::int64_t H) {
            return texelsOf(int(std::min<std::int64_t>(W, limit)), int(std::min<std::int64_t>(H, limit)));
        };
        std::int64_t sum = 0, halfSum = 0;
        for (const auto &slice : aStack->Slices) {
            std::int64_t w = 0, h = 0;
            if (const TFakeBitmap *image = slice->GetImage())
                w = image->Width, h = image->Height;
            else
                slice->MeasuredSides(w, h);
            std::int64_t pixels, halfPixels, texture, halfTexture;
            if (w > 0 && h > 0) {
                // Both sides are below 2^32, so their product fits 64 unsigned bits.
                pixels =
                    std::int64_t(std::min<std::uint64_t>(std::uint64_t(w) * std::uint64_t(h), INT64_MAX));
                halfPixels = halfSide(w) * halfSide(h); // below 2^62
                texture = texelsOfSides(w, h);
                halfTexture = texelsOfSides(halfSide(w), halfSide(h));
            } else {
                pixels = slice->ImageBytes(pages);
                const bool asFirst = pixels <= 0;
                halfPixels = asFirst ? halfPlain : std::max<std::int64_t>(pixels / 2, 1);
                texture = asFirst ? texels : padded(pixels);
                halfTexture = asFirst ? halfTexels : padded(halfPixels);
            }
            Plan.Largest = std::max(Plan.Largest, texture);
            half.Largest = std::max(half.Largest, halfTexture);
            sum = AddSaturating(sum, texture);
            halfSum = AddSaturating(halfSum, halfTexture);
            Plan.Pixels = AddSaturating(Plan.Pixels, std::max<std::int64_t>(pixels, 0));
            half.Pixels = AddSaturating(half.Pixels, halfPixels);
        }
        Plan.Bytes = sum <= INT64_MAX / 4 ? 4 * sum : INT64_MAX;
        half.Bytes = halfSum <= INT64_MAX / 4 ? 4 * halfSum : INT64_MAX;
    }
    Plan.Largest *= 4;
    half.Largest *= 4;
    if (Halved)
        *Halved = half;
    return true;
}

unsigned dataOverlayTextures::UploadTexture(int Width, int Height, const std::uint32_t *Texels)
{
    glTexImage2D(GL_TEXTURE_2D, 0, 4, Width, Height, 0, GL_RGBA, GL_UNSIGNED_BYTE, Texels);
    return glGetError();
}

bool dataOverlayTextures::GenerateTextures(SerialStack *aStack, int Axis)
{
    if (!aStack || aStack->SliceCount() == 0)
        return false;
    // The slice being made into a texture is held; none once the textures are made.
    struct LetGo {
        abstractStackView &view;
        ~LetGo() { view.LetGoOfSlice(); }
    } letGo{View};
    // On every way out but success, an exception's included, no texture of this set is left;
    // the context is made current first, since a message box may have let a repaint release it.
    struct Discard {
        dataOverlayTextures &Set;
        bool Kept = false;
        ~Discard()
        {
            if (!Kept) {
                Set.ContextCurrent();
                Set.AllocateSlices(0);
            }
        }
    } discard{*this};
    if (!Orient(aStack, Axis))
        return false;
    const int n = ViewSlices;
    const int limit = TextureLimit(MaxTextureSize);
    if (TooLarge(ViewWidth, ViewHeight, limit))
        return false;
    if (Axis != 2) {
        // A reslice fills what it cannot read with black: every slice is read first, so a slice
        // that cannot be read stops the set instead of leaving a hole in it.
        const int slices = aStack->SliceCount();
        for (int k = 0; k < slices; k++) {
            AnsiString reason;
            if (!ReadQuietly([&] { return aStack->GetBitmap(k); }, reason)) {
                ShowUnreadable(k, slices, reason);
                return false;
            }
        }
    }

    AllocateSlices(n);
    ClearGLErrors();
    {
        std::vector<GLuint> names(std::size_t(n), 0);
        glGenTextures(n, names.data());
        std::copy(names.begin(), names.end(), TextureNames.begin());
    }

    // Working tables: each texel costs one look-up of its whole RGBA word.
    unsigned char opacity[256];
    std::uint32_t colour[256];
    std::memcpy(opacity, OpacityLookUp, sizeof opacity);
    std::memcpy(colour, ColourTable, sizeof colour);
    ComposeLookUps(opacity, LookUp);
    ApplyLookUpToPalette(colour, LookUp);
    std::uint32_t texel[256];
    for (int v = 0; v < 256; v++) {
        const unsigned char bytes[4] = {static_cast<unsigned char>(colour[v] & 0xFF),
                                        static_cast<unsigned char>(colour[v] >> 8 & 0xFF),
                                        static_cast<unsigned char>(colour[v] >> 16 & 0xFF), opacity[v]};
        std::memcpy(&texel[v], bytes, 4);
    }

    const int total = ProgressTotal > 0 ? ProgressTotal : n;
    std::vector<std::uint32_t> image; // W x H texels, rows from t = 0
    int shapeW = -1, shapeH = -1, shapeTW = -1, shapeTH = -1;
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    for (int i = 0; i < n; i++) {
        const int number = ProgressFirst + i; // counted over every set of the generation
        if (Progress.Assigned()) {
            bool cancel = false;
            Progress("Generating texture " + IntToStr(number + 1) + " of " + IntToStr(total),
                     float(number) / float(total), &cancel);
            if (cancel) // nothing half-made stays behind
                return false;
        }
        AnsiString reason;
        TFakeBitmap *slice = ReadQuietly([&] { return View.GetBitmap(i); }, reason);
        if (!slice || !slice->Data || slice->Format != pf8bit || slice->Width <= 0 || slice->Height <= 0) {
            // A slice left out would leave a hole in an overlay that looks whole.
            ShowUnreadable(i, n, reason);
            return false;
        }
        const int w = slice->Width, h = slice->Height;
        if (TooLarge(w, h, limit))
            return false;
        const int W = NextPowerOfTwo(w), H = NextPowerOfTwo(h);
        TextureWidth = W;
        TextureHeight = H;
        Extents[std::size_t(i)] = Extent{float(w) / float(W), float(h) / float(H)};
        if (w != shapeW || h != shapeH || W != shapeTW || H != shapeTH) {
            // Everything outside the image is transparent black; only the image rows change
            // from one slice to the next.
            image.assign(std::size_t(W) * std::size_t(H), 0u);
            shapeW = w, shapeH = h, shapeTW = W, shapeTH = H;
        }
        for (int r = 0; r < h; r++) {
            const unsigned char *source = slice->Row(r);
            std::uint32_t *target = image.data() + std::size_t(H - 1 - r) * std::size_t(W);
            for (int x = 0; x < w; x++)
                target[x] = texel[source[x]];
        }
        glBindTexture(GL_TEXTURE_2D, TextureNames[std::size_t(i)]);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        const GLenum error = UploadTexture(W, H, image.data());
        if (error != GL_NO_ERROR) {
            glBindTexture(GL_TEXTURE_2D, 0);
            ShowMessage("OpenGL reported an error (" + GLErrorText(error) + ") while making texture " +
                        IntToStr(number + 1) + " of " + IntToStr(total) +
                        " of the image stack overlay.  The overlay cannot be shown.");
            return false;
        }
        TextureBytes += 4 * std::int64_t(W) * H;
    }
    glBindTexture(GL_TEXTURE_2D, 0);
    discard.Kept = true;
    return true;
}

void dataOverlayTextures::Render()
{
    if (!Stack || Count <= 0)
        return;
    glPushMatrix();
    GLfloat m[16];
    glGetFloatv(GL_MODELVIEW_MATRIX, m);
    const float mz = m[10];
    glTranslatef(XScale * View.GetOriginX(), YScale * View.GetOriginY(), ZScale * View.GetOriginZ());
    const float w = float(ViewWidth), h = float(ViewHeight);
    glDisable(GL_LIGHTING);
    glDisable(GL_COLOR_MATERIAL);
    if (Textured)
        glEnable(GL_TEXTURE_2D);
    else
        glDisable(GL_TEXTURE_2D);
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
    if (AlphaTest) {
        glEnable(GL_ALPHA_TEST);
        glAlphaFunc(GreaterThan ? GL_GREATER : GL_LESS, Threshold);
    }
    if (Transparent) {
        glEnable(GL_BLEND);
        glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    }
    const int n = Count;
    glTranslatef(0, 0, (mz < 0 ? float(n) - 0.5f : 0.5f) * ZScale);
    glColor4f(Luminosity, Luminosity, Luminosity, AlphaScale);

    const int zlo = int(float(n) * CropZMin), zhi = int(float(n) * CropZMax);
    const float x0 = XScale * (CropXMin * w + 0.5f), x1 = XScale * (CropXMax * w - 0.5f);
    const float y0 = YScale * (CropYMin * h + 0.5f), y1 = YScale * (CropYMax * h - 0.5f);
    const float W = float(TextureWidth), H = float(TextureHeight);
    const float step = mz < 0 ? -ZScale : ZScale;
    int counter = 0;
    for (int k = 0; k < n; k++) {
        const int s = mz < 0 ? n - 1 - k : k; // back to front
        if (s >= zlo && s < zhi && ++counter > SliceSkip) {
            counter = 0;
            const GLuint name = TextureNames[std::size_t(s)];
            if (name != 0) {
                const Extent e = Extents[std::size_t(s)];
                const float s0 = CropXMin * e.X + 0.5f / W, s1 = CropXMax * e.X - 0.5f / W;
                const float t0 = 1 - CropYMin * e.Y - 0.5f / H, t1 = 1 - CropYMax * e.Y + 0.5f / H;
                glBindTexture(GL_TEXTURE_2D, name);
                glBegin(GL_QUADS);
                glTexCoord2f(s0, t0);
                glVertex3f(x0, y0, 0);
                glTexCoord2f(s1, t0);
                glVertex3f(x1, y0, 0);
                glTexCoord2f(s1, t1);
                glVertex3f(x1, y1, 0);
                glTexCoord2f(s0, t1);
                glVertex3f(x0, y1, 0);
                glEnd();
            }
        }
        glTranslatef(0, 0, step);
    }
    glBindTexture(GL_TEXTURE_2D, 0);
    glDisable(GL_ALPHA_TEST);
    glDisable(GL_TEXTURE_2D);
    glDisable(GL_BLEND);
    glPopMatrix();
}

// ---- MultiTextureOverlay ----

MultiTextureOverlay::MultiTextureOverlay()
    : XSet(std::make_unique<dataOverlayTextures>()), YSet(std::make_unique<dataOverlayTextures>()),
      ZSet(std::make_unique<dataOverlayTextures>())
{
}

MultiTextureOverlay::~MultiTextureOverlay() = default;

void MultiTextureOverlay::SetXScale(float Scale)
{
    XScale = Scale;
    XSet->SetZScale(Scale);
    YSet->SetXScale(Scale);
    ZSet->SetXScale(Scale);
}

void MultiTextureOverlay::SetYScale(float Scale)
{
    YScale = Scale;
    XSet->SetYScale(Scale);
    YSet->SetZScale(Scale);
    ZSet->SetYScale(Scale);
}

void MultiTextureOverlay::SetZScale(float Scale)
{
    ZScale = Scale;
    XSet->SetXScale(Scale);
    YSet->SetYScale(Scale);
    ZSet->SetZScale(Scale);
}

void MultiTextureOverlay::FreeTextures()
{
    XSet->FreeTextures();
    YSet->FreeTextures();
    ZSet->FreeTextures();
}

void MultiTextureOverlay::DetachStack()
{
    abstractDataOverlay::DetachStack();
    XSet->DetachStack();
    YSet->DetachStack();
    ZSet->DetachStack();
}

bool MultiTextureOverlay::GenerateTextures(SerialStack *aStack, int ZOnly)
{
    // Textures of an earlier generation never outlive this one, whatever set it made.
    FreeTextures();
    Stack = aStack;
    ZOnlyFlag = ZOnly != 0;
    if (!aStack || aStack->SliceCount() == 0)
        return false;
    for (dataOverlayTextures *set : {XSet.get(), YSet.get(), ZSet.get()}) {
        set->Progress = Progress;
        set->MakeContextCurrent = MakeContextCurrent;
        set->MaxTextureSize = MaxTextureSize;
        set->CopyDisplaySettings(this);
    }
    // A cancel, a failure or an exception in a later set leaves none of the earlier ones: freed
    // with the context made current again, as a message box shown meanwhile may have let a
    // repaint release it.
    bool made = false;
    struct FreeUnlessMade {
        MultiTextureOverlay &Overlay;
        const bool &Made;
        ~FreeUnlessMade()
        {
            if (!Made) {
                Overlay.ContextCurrent();
                Overlay.FreeTextures();
            }
        }
    } freeUnlessMade{*this, made};
    // The stack reports its own reading to the same progress dialog: quiet meanwhile, so the
    // label keeps counting the textures the bar measures.
    // A stack detached meanwhile (unloaded while the dialog processed events) is not touched.
    struct QuietStack {
        MultiTextureOverlay &Overlay;
        SerialStack *Quieted;
        StackLoadCallback Kept;
        ~QuietStack()
        {
            if (Overlay.Stack == Quieted)
                Quieted->Callback = Kept;
        }
    } quiet{*this, aStack, aStack->Callback};
    aStack->Callback = StackLoadCallback();

    // The z set first: it reads every slice as it is, so one that cannot be read is found
    // before a reslice would fill it in black.
    struct Planned {
        dataOverlayTextures *Set;
        int Axis;
    };
    std::vector<Planned> sets = {{ZSet.get(), 2}};
    if (!ZOnlyFlag)
        sets.insert(sets.end(), {{XSet.get(), 0}, {YSet.get(), 1}});

    // Every texture of every set is measured before any is made, and counted with the slices
    // held and those of this stack still to be read; so is what the z set alone and what the
    // halved stack would take, for the advice when they do not fit.
    std::int64_t textures = 0, staging = 0, halfTextures = 0, halfStaging = 0;
    OverlayTexturePlan zPlan, zHalf;
    int total = 0;
    for (const Planned &p : sets) {
        OverlayTexturePlan plan, half;
        if (!p.Set->PlanTextures(aStack, p.Axis, plan, &half))
            return false;
        if (p.Axis == 2)
            zPlan = plan, zHalf = half;
        textures = AddSaturating(textures, plan.Bytes);
        staging = std::max(staging, plan.Largest);
        halfTextures = AddSaturating(halfTextures, half.Bytes);
        halfStaging = std::max(halfStaging, half.Largest);
        total += plan.Count;
    }
    const std::int64_t others = std::max<std::int64_t>(SliceMemoryHeld() - aStack->HeldBytes(), 0);
    const std::int64_t slices = AddSaturating(others, aStack->SliceBytes());
    const std::int64_t budget = StackMemoryBudget();
    auto fits = [budget](std::int64_t Textures, std::int64_t Staging, std::int64_t Slices) {
        return AddSaturating(AddSaturating(Textures, Staging), Slices) <= budget;
    };
    if (!fits(textures, staging, slices)) {
        // Advice only for what would make the overlay fit. The halved stack's copy stays in
        // memory in place of this stack's slices; the other stacks' are counted as they are.
        const std::int64_t halfSlices = AddSaturating(others, zHalf.Pixels);
        const bool zAlone = !ZOnlyFlag && fits(zPlan.Bytes, zPlan.Largest, slices);
        const bool halved = fits(halfTextures, halfStaging, halfSlices);
        const bool zAloneHalved = !ZOnlyFlag && fits(zHalf.Bytes, zHalf.Largest, halfSlices);
        const AnsiString advice =
            zAlone && halved
                ? " \"Only slice in Z axis\" (Overlay > Options) or Halve stack size (Options > Stack) makes "
                  "the textures smaller."
            : zAlone ? " \"Only slice in Z axis\" (Overlay > Options) makes the textures smaller."
            : halved ? " Halve stack size (Options > Stack) makes the textures smaller."
            : zAloneHalved
                ? " \"Only slice in Z axis\" (Overlay > Options) and Halve stack size (Options > Stack) "
                  "together make the textures small enough."
                : "";
        ShowMessage("The image stack overlay would take " + SizeText(textures) + " of textures; with the " +
                    SizeText(slices) + " of image slices that is more than the " + SizeText(budget) +
                    " this machine can safely hold at once, so the overlay was not made." + advice);
        return false;
    }

    try {
        int first = 0;
        for (const Planned &p : sets) {
            p.Set->ProgressFirst = first;
            p.Set->ProgressTotal = total;
            if (!p.Set->GenerateTextures(aStack, p.Axis))
                return false;
            first += p.Set->GetCount();
        }
    } catch (const std::bad_alloc &) {
        ShowMessage("There is not enough memory for the textures of the image stack overlay, so the overlay "
                    "was not made.");
        return false;
    }
    made = true;
    return true;
}

std::int64_t MultiTextureOverlay::GetTextureBytes() const
{
    return AddSaturating(AddSaturating(XSet->GetTextureBytes(), YSet->GetTextureBytes()),
                         ZSet->GetTextureBytes());
}

int MultiTextureOverlay::ChooseSet(const float ModelView[16], bool ZOnly)
{
    float vx = ModelView[2], vy = ModelView[6], vz = ModelView[10];
    const float length = std::sqrt(vx * vx + vy * vy + vz * vz);
    if (length > 0)
        vx /= length, vy /= length, vz /= length;
    const float ax = std::fabs(vx), ay = std::fabs(vy), az = std::fabs(vz);
    if (ZOnly || (az > ax && az > ay))
        return 2;
    return ax > ay ? 0 : 1;
}

void MultiTextureOverlay::Render()
{
    GLfloat m[16];
    glGetFloatv(GL_MODELVIEW_MATRIX, m);
    for (dataOverlayTextures *set : {XSet.get(), YSet.get(), ZSet.get()})
        set->CopyDisplaySettings(this);
    switch (ChooseSet(m, ZOnlyFlag)) {
    case 2:
        ZSet->Render();
        break;
    case 0:
        glPushMatrix();
        glRotatef(-90, 0, 1, 0);
        XSet->Render();
        glPopMatrix();
        break;
    default:
        glPushMatrix();
        glRotatef(-90, 1, 0, 0);
        YSet->Render();
        glPopMatrix();
        break;
    }
}

void MultiTextureOverlay::DrawBoundingBox()
{
    ZSet->CopyDisplaySettings(this);
    ZSet->DrawBoundingBox();
}
