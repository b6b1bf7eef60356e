/*
 * Keeps several serial stacks in one coordinate space and answers point, bounds, rotation and
 * project-text requests by walking the list from front to back. A point query finds the stack
 * first and then its nearest slice. The rotations share one routine that builds turned copies of
 * all stacks before it swaps the list, so a refusal leaves the old stacks in place. Stack and
 * slice pointers handed out belong to the list and dangle once it is cleared or turned.
 */
#include "core/images/Multistacklib.h"

#include "platform/Messages.h"

#include <algorithm>
#include <cctype>

MultiStack::MultiStack() = default;

MultiStack::~MultiStack()
{
    Clear();
}

SerialStack *MultiStack::fGetStack(int Index)
{
    if (Index < 0 || Index >= Count()) {
        ShowMessage("MultiStack::fGetStack(int Index) error - index was " + IntToStr(Index) +
                    " and there are " + IntToStr(Count()) + " stacks");
        return nullptr;
    }
    return Stacks[std::size_t(Index)].get();
}

bool MultiStack::IsEmpty() const
{
    // With no stacks at all this is true as well, since all_of holds for an empty range.
    return std::all_of(Stacks.begin(), Stacks.end(), [](const auto &s) { return s->SliceCount() == 0; });
}

void MultiStack::Clear()
{
    Stacks.clear();
}

SerialStack *MultiStack::AddStack()
{
    // The list holds owning pointers, so its growth moves those and not the stacks: a pointer
    // answered earlier stays valid.
    Stacks.push_back(std::make_unique<SerialStack>());
    return Stacks.back().get();
}

SerialStack *MultiStack::GetStackAt(int X, int Y, float Z)
{
    // Contains takes the width and height from the stack's first slice, so a query may read that
    // image. If it cannot be read, both are 0 and the stack contains no point.
    for (auto &stack : Stacks)
        if (stack->SliceCount() > 0 && stack->Contains(X, Y, Z))
            return stack.get();
    return nullptr;
}

StackSlice *MultiStack::GetSliceAt(int X, int Y, float Z)
{
    SerialStack *stack = GetStackAt(X, Y, Z);
    if (!stack)
        return nullptr;
    // A tie goes to the deeper slice: with slices at 0, 1 and 2 and the origin at 0, a Z of 1.5
    // gives index 2.
    const int index = stack->FindNearestSlice(Z);
    return index < 0 ? nullptr : stack->GetSlice(index);
}

bool MultiStack::HasSliceAt(int X, int Y, float Z)
{
    return GetSliceAt(X, Y, Z) != nullptr;
}

float MultiStack::GetMinZ()
{
    if (Stacks.empty())
        return 0;
    float v = 1e20f;
    // A stack without slices still takes part, with its OriginZ.
    for (auto &stack : Stacks)
        v = std::min(v, stack->GetMinZ());
    return v;
}

float MultiStack::GetMaxZ()
{
    if (Stacks.empty())
        return 0;
    float v = -1e20f;
    for (auto &stack : Stacks)
        v = std::max(v, stack->GetMaxZ());
    return v;
}

float MultiStack::GetBound(bool Max, int Axis)
{
    if (Stacks.empty())
        return 0;
    float v = Max ? -1e20f : 1e20f;
    // Axis 0, 1 and 2 stand for x, y and z; any other gives 0. The upper x and y bounds may read
    // each stack's first slice.
    for (auto &stack : Stacks)
        v = Max ? std::max(v, stack->GetBound(true, Axis)) : std::min(v, stack->GetBound(false, Axis));
    return v;
}

void MultiStack::RotateAll(const IntMatrix3 &M, const AnsiString &Caller)
{
    const AnsiString refused =
        Stacks.size() == 1 ? "the stack was not rotated" : "the stacks were not rotated";
    // The turned copies are made in memory and kept there: stacks read on first use are turned
    // only when the copies fit, at the sizes their slices were first measured at (nothing read).
    if (std::any_of(Stacks.begin(), Stacks.end(), [](const auto &s) { return s->LoadDeferred(); })) {
        std::int64_t bytes = 0;
        // Stacks already in memory count too, since the copies of all stacks exist together before
        // the swap.
        for (auto &stack : Stacks)
            bytes = AddSaturating(bytes, stack->MeasuredBytes());
        if (!CopyFitsBudget(Stacks.size() == 1 ? "The rotated stack" : "The rotated stacks", bytes, refused))
            return;
    }
    // A slice this machine cannot give the memory to read stops the turn of all stacks.
    UnallocatedSlices unallocated;
    // Check every stack first: one stack refusing half-way would leave the others turned and
    // that stack's slices lost.
    for (auto &stack : Stacks)
        if (stack->SliceCount() > 0 && !stack->CheckSlicesUniform(Caller)) {
            // Says nothing unless a slice ran out of memory.
            unallocated.Report(refused);
            return;
        }
    std::vector<std::unique_ptr<SerialStack>> turned;
    for (auto &stack : Stacks) {
        auto target = std::make_unique<SerialStack>();
        // AddStack leaves the stack's callback unset; with this one, slices read during the turn
        // report to the collection's owner.
        stack->Callback = Callback;
        if (!stack->RotateInto(target.get(), M)) {
            unallocated.Report(refused);
            return;
        }
        turned.push_back(std::move(target));
    }
    // Only now are the old stacks freed: a return above drops the finished copies and leaves the
    // list untouched.
    Clear();
    Stacks = std::move(turned);
}

void MultiStack::RotateX()
{
    IntMatrix3 m;
    RotationMatrixX(m);
    RotateAll(m, "void __fastcall MultiStack::RotateX()");
}

void MultiStack::RotateY()
{
    IntMatrix3 m;
    RotationMatrixY(m);
    RotateAll(m, "void __fastcall MultiStack::RotateY()");
}

void MultiStack::RotateZ()
{
    IntMatrix3 m;
    RotationMatrixZ(m);
    RotateAll(m, "void __fastcall MultiStack::RotateZ()");
}

void MultiStack::RotateComposite(const AnsiString &Sequence)
{
    // The whole sequence becomes one matrix, so the stacks are copied once however many turns it
    // spells.
    RotateAll(CompositeRotation(Sequence),
              "void __fastcall MultiStack::RotateComposite(AnsiString Sequence)");
}

void MultiStack::SaveToStringList(TStringList *List)
{
    for (auto &stack : Stacks)
        stack->SaveToStringList(List);
}

void MultiStack::LoadFromStringList(TStringList *List, int FirstLine)
{
    if (!List)
        return;
    auto blank = [](const AnsiString &s) {
        // An empty line counts as blank. The cast matters because isspace is undefined for
        // negative char values.
        return std::all_of(s.begin(), s.end(),
                           [](char c) { return std::isspace(static_cast<unsigned char>(c)); });
    };
    int line = std::max(FirstLine, 0);
    while (line < List->Count()) {
        if (blank((*List)[line])) {
            line++;
            continue;
        }
        const int next = AddStack()->LoadFromStringList(List, line);
        if (next <= line) // a reader that made no progress must not spin
            break;
        line = next;
    }
}
