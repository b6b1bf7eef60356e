#pragma once
// Neurite filtering in integer fixed point: separable second-derivative-of-Gaussian filters give
// the image Hessian at one scale; from it every pixel gets a neurite strength, the in-plane
// direction of the tube through it and a midline flag. Kernels carry a factor 256, grey values
// enter as value x 256, and every convolution pass shifts right by 8.
#include <cstdint>
#include <memory>
#include <vector>

class TFakeBitmap;

// One 1-D integer kernel; tap i sits at offset i - Count/2 from the output pixel.
class IntegerFilter
{
public:
    IntegerFilter();
    ~IntegerFilter();

    void SetLength(int Count);
    // A requested count below 0 means trunc(6 x Sigma + 1.5).
    void MakeSecondDerivative(int Count, bool Mirrored, float Sigma);
    void MakeGaussian(int Count, float Sigma);
    void MakeFirstDerivative(int Count, bool Normalised, float Sigma);
    void MakeMirroredFirstDerivative(int Count, float Sigma);
    // Scales the taps by the absolute sum of the unnormalised first-derivative kernel.
    void Normalise(float Sigma);

    std::vector<std::int32_t> Kernel;
    int Count = 0;
};

// One pass along the rows of Input, written half-turned and transposed into Output (width = Input
// height, height = Input width): Output[W-1-x][H-1-y] = sum >> 8. A second pass over that output
// runs along the input's columns and writes back in the input's orientation. Both images must be
// integer arrays. Answers false (with a message) when nothing was written.
bool intConvX(TFakeBitmap *Input, TFakeBitmap *Output, IntegerFilter *IntFilter);

// The three basis filters, each two passes through Work; Length below 0 means trunc(6 x Sigma + 1).
void SecondDerivativeXX(TFakeBitmap *Input, TFakeBitmap *Work, TFakeBitmap *Output, int Length, float Sigma);
void SecondDerivativeXY(TFakeBitmap *Input, TFakeBitmap *Work, TFakeBitmap *Output, int Length, float Sigma);
void SecondDerivativeYY(TFakeBitmap *Input, TFakeBitmap *Work, TFakeBitmap *Output, int Length, float Sigma);

// The three Hessian responses of one integer-array image.
class SteerableFilter
{
public:
    SteerableFilter();
    ~SteerableFilter();
    SteerableFilter(const SteerableFilter &) = delete;
    SteerableFilter &operator=(const SteerableFilter &) = delete;

    void Compute(TFakeBitmap *Image, int Length, float Sigma);

    std::unique_ptr<TFakeBitmap> Work; // transposed intermediate
    std::unique_ptr<TFakeBitmap> XX;
    std::unique_ptr<TFakeBitmap> XY;
    std::unique_ptr<TFakeBitmap> YY;
};

// Per patch: turns the responses into the strength, direction and midline images.
class NeuriteFinder
{
public:
    NeuriteFinder();
    ~NeuriteFinder();
    NeuriteFinder(const NeuriteFinder &) = delete;
    NeuriteFinder &operator=(const NeuriteFinder &) = delete;

    void InitialiseFilters(TFakeBitmap *Image, float Sigma, int Length);
    void ComputeNeuriteness(bool DarkDendrites);
    void ComputeMaximumMask();
    void ReleaseFilter();

    std::unique_ptr<SteerableFilter> Filter;
    int Margin = 0;
    std::unique_ptr<TFakeBitmap> Strength;    // integer array
    std::unique_ptr<TFakeBitmap> Direction;   // per pixel two int16: x then y, 8.8 fixed point
    std::unique_ptr<TFakeBitmap> MaximumMask; // 8-bit, 255 on the midline; null until computed
    int StrengthMaximum = 0;
    int StrengthMinimum = 0;
};

// Stretches the signed 32-bit values of a 32-bit image to grey in bytes 0 to 2.
void ConvertInt32ToRGB(TFakeBitmap *Bitmap);

// The kernel length patch generation uses: trunc(6 x Sigma + 1.5), made odd.
int NeuriteKernelLength(float Sigma);
