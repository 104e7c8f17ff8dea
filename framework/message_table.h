#pragma once

#include <windows.h>

#include <cstddef>

class CCmdTarget;

// One entry of a message table: a window message, or for WM_COMMAND one
// command identifier, and the handler that takes it.
using MessageHandler = LRESULT (*)(CCmdTarget& target, WPARAM wParam, LPARAM lParam);

struct MessageEntry {
    UINT message;
    UINT commandId;  // for WM_COMMAND only
    MessageHandler handler;
};

// A class's own entries, chained to the table of its base class.
struct MessageTable {
    const MessageTable* base;
    const MessageEntry* entries;
    size_t count;
};

template <size_t N>
constexpr MessageTable MakeMessageTable(const MessageTable* base,
                                        const MessageEntry (&entries)[N]) {
    return {base, entries, N};
}

// The first entry for `message` (and `commandId`) in `table` or its bases.
const MessageEntry* FindMessageEntry(const MessageTable* table, UINT message, UINT commandId);

// Adapters from member functions to table handlers.
template <class T, void (T::*Method)()>
LRESULT CallHandler(CCmdTarget& target, WPARAM, LPARAM) {
    (static_cast<T&>(target).*Method)();
    return 0;
}

template <class T, HCURSOR (T::*Method)()>
LRESULT CallCursorHandler(CCmdTarget& target, WPARAM, LPARAM) {
    return reinterpret_cast<LRESULT>((static_cast<T&>(target).*Method)());
}

// Anything that takes messages or commands through a message table.
class CCmdTarget {
  public:
    virtual ~CCmdTarget() = default;

    // Runs the handler of command `commandId` from this object's table; false when it has none.
    virtual BOOL OnCmdMsg(UINT commandId);

  protected:
    virtual const MessageTable* GetMessageTable() const;
};
