// Turning a 512 x 512 x 200 stack about x, y and z with SerialStack::RotateInto, against a plain
// voxel-by-voxel copy into the turned layout (new slice images, target order, strided reads).
// Peak memory above the source stack is measured once per turn in a child process.
#include "core/images/Serialstacklib.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace
{
// The stack is W x H x N voxels of one byte, so 50 MB. PlainTurn takes its dimensions from these
// constants and not from the stack it is given, so the two must agree.
constexpr int W = 512, H = 512, N = 200;

SerialStack &Source()
{
    // Built on the first call and kept until the process ends, since both benchmarks and the
    // forked children read the same stack.
    static SerialStack *stack = [] {
        auto *s = new SerialStack;
        for (int z = 0; z < N; z++) {
            auto image = std::make_unique<TFakeBitmap>(W, H, pf8bit);
            // The sum wraps modulo 256: x = 100, y = 50, z = 10 gives 320, stored as 64.
            for (int y = 0; y < H; y++)
                for (int x = 0; x < W; x++)
                    image->Row(y)[x] = static_cast<unsigned char>(x + 3 * y + 7 * z);
            s->AddEmptySlice()->SetImage(std::move(image));
        }
        return s;
    }();
    return *stack;
}

IntMatrix3 Turn(int axis)
{
    IntMatrix3 m;
    if (axis == 0)
        RotationMatrixX(m);
    else if (axis == 1)
        RotationMatrixY(m);
    else
        RotationMatrixZ(m);
    return m;
}

// The plain copy: one new image per target slice, each target voxel read from its source voxel.
std::vector<std::unique_ptr<TFakeBitmap>> PlainTurn(SerialStack &stack, const IntMatrix3 &m)
{
    const int dims[3] = {W, H, N};
    // Target axis i runs along source axis src[i], backwards when sign[i] is negative. This needs
    // exactly one nonzero entry, 1 or -1, in each row and column of m: a row (0, -1, 0) at i = 0
    // gives src[0] = 1 and sign[0] = -1, so the target width is H.
    int src[3], sign[3];
    for (int i = 0; i < 3; i++)
        for (int j = 0; j < 3; j++)
            if (m(i, j) != 0) {
                src[i] = j;
                sign[i] = m(i, j);
            }
    std::vector<unsigned char *> rows0(N);
    std::vector<const TFakeBitmap *> slices(N);
    for (int z = 0; z < N; z++)
        slices[std::size_t(z)] = stack.GetBitmap(z);
    std::vector<std::unique_ptr<TFakeBitmap>> out;
    const int ow = dims[src[0]], oh = dims[src[1]], on = dims[src[2]];
    for (int k = 0; k < on; k++) {
        auto image = std::make_unique<TFakeBitmap>(ow, oh, pf8bit);
        for (int y = 0; y < oh; y++) {
            unsigned char *row = image->Row(y);
            for (int x = 0; x < ow; x++) {
                const int o[3] = {x, y, k};
                int p[3];
                // Works back from target to source, mirroring reversed axes: with src[0] = 1 and a
                // negative sign, x = 0 reads source row 512 - 1 - 0 = 511.
                for (int i = 0; i < 3; i++)
                    p[src[i]] = sign[i] > 0 ? o[i] : dims[src[i]] - 1 - o[i];
                row[x] = slices[std::size_t(p[2])]->Row(p[1])[p[0]];
            }
        }
        out.push_back(std::move(image));
    }
    return out;
}

void BM_RotateInto(benchmark::State &state)
{
    SerialStack &stack = Source();
    const IntMatrix3 m = Turn(int(state.range(0)));
    // The target is created and destroyed inside the loop, so its allocation and release are part
    // of the time.
    for (auto _ : state) {
        SerialStack target;
        stack.RotateInto(&target, m);
        benchmark::DoNotOptimize(target.SliceCount());
    }
    state.SetBytesProcessed(state.iterations() * std::int64_t(W) * H * N);
    state.SetLabel(std::string("about ") + "xyz"[state.range(0)]);
}

void BM_PlainTurnedCopy(benchmark::State &state)
{
    SerialStack &stack = Source();
    const IntMatrix3 m = Turn(int(state.range(0)));
    for (auto _ : state) {
        auto out = PlainTurn(stack, m);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(state.iterations() * std::int64_t(W) * H * N);
    state.SetLabel(std::string("about ") + "xyz"[state.range(0)]);
}

// The field name must include its colon, because stol parses what directly follows it; it skips
// the blanks and stops before the unit. Gives -1 when no line starts with the field.
long StatusKb(const char *field)
{
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(field, 0) == 0)
            return std::stol(line.substr(std::strlen(field)));
    return -1;
}

// Peak resident memory, in MB, that work adds on top of the process as it is (source included).
double PeakExtraMb(const std::function<void()> &work)
{
    int fds[2];
    if (pipe(fds) != 0)
        return -1;
    const pid_t child = fork();
    if (child == 0) {
        close(fds[0]);
        // The temporary stream is closed at the end of this statement, so the reset has reached
        // the kernel before the start size is read.
        std::ofstream("/proc/self/clear_refs") << "5"; // reset the peak to the present size
        const long start = StatusKb("VmRSS:");
        work();
        const long peak = StatusKb("VmHWM:");
        const double mb = (peak - start) / 1024.0;
        if (write(fds[1], &mb, sizeof mb) != sizeof mb)
            _exit(1);
        // Leaves without flushing stdio, so table text still buffered from the parent is not
        // printed twice.
        _exit(0);
    }
    // Without this the read below would never see end of file if the child died before writing;
    // now it comes up short and the result is -1.
    close(fds[1]);
    double mb = -1;
    if (read(fds[0], &mb, sizeof mb) != sizeof mb)
        mb = -1;
    close(fds[0]);
    waitpid(child, nullptr, 0);
    return mb;
}
} // namespace

BENCHMARK(BM_RotateInto)->DenseRange(0, 2)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_PlainTurnedCopy)->DenseRange(0, 2)->Unit(benchmark::kMillisecond)->Iterations(3);

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // Built before any fork, so the children inherit the stack and its memory is in their start
    // size.
    SerialStack &stack = Source();
    std::printf("\nPeak memory above the %.0f MB source stack (MB):\n",
                double(W) * H * N / (1024.0 * 1024.0));
    std::printf("%-10s %12s %12s\n", "turn", "RotateInto", "plain copy");
    for (int axis = 0; axis < 3; axis++) {
        const IntMatrix3 m = Turn(axis);
        const double rotate = PeakExtraMb([&] {
            SerialStack target;
            stack.RotateInto(&target, m);
        });
        const double plain = PeakExtraMb([&] { auto out = PlainTurn(stack, m); });
        std::printf("about %c    %12.1f %12.1f\n", "xyz"[axis], rotate, plain);
    }
    return 0;
}
