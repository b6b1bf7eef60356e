#pragma once
// Several stacks placed in one global coordinate space: a point belongs to the first stack, in
// the order of loading, that contains it.
#include "core/images/Serialstacklib.h"
#include "platform/StringList.h"
#include "platform/Strings.h"

#include <memory>
#include <vector>

class MultiStack
{
public:
    MultiStack();
    ~MultiStack();
    MultiStack(const MultiStack &) = delete;
    MultiStack &operator=(const MultiStack &) = delete;

    // The stack at Index; an index outside the list shows a message and answers NULL.
    SerialStack *fGetStack(int Index);
    int Count() const { return static_cast<int>(Stacks.size()); }
    // True when no stack holds a slice.
    bool IsEmpty() const;
    void Clear();
    SerialStack *AddStack();

    SerialStack *GetStackAt(int X, int Y, float Z);
    StackSlice *GetSliceAt(int X, int Y, float Z);
    bool HasSliceAt(int X, int Y, float Z);
    float GetMinZ();
    float GetMaxZ();
    float GetBound(bool Max, int Axis);

    // Turn every stack a quarter turn about that axis, or by the turn that Sequence spells.
    // Nothing is turned (and a message says why) when a stack has a slice that does not load or
    // does not match its first slice.
    void RotateX();
    void RotateY();
    void RotateZ();
    void RotateComposite(const AnsiString &Sequence);

    // Appends the project-file block of every stack, in list order.
    void SaveToStringList(TStringList *List);
    // From line FirstLine to the end of the list, reads one stack block after another; blank
    // lines between and after the blocks are skipped.
    void LoadFromStringList(TStringList *List, int FirstLine);

    std::vector<std::unique_ptr<SerialStack>> Stacks; // owned, in the order of loading
    StackLoadCallback Callback;

private:
    void RotateAll(const IntMatrix3 &M, const AnsiString &Caller);
};
