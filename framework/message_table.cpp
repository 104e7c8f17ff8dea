/*
 * Finds handlers by searching a class's own table before its bases, so a derived entry hides a
 * base entry for the same message or command.
 */
#include "message_table.h"

const MessageEntry* FindMessageEntry(const MessageTable* table, UINT message, UINT commandId) {
    for (; table != nullptr; table = table->base) {
        for (size_t i = 0; i < table->count; ++i) {
            const MessageEntry& entry = table->entries[i];
            if (entry.message == message &&
                (message != WM_COMMAND || entry.commandId == commandId)) {
                return &entry;
            }
        }
    }
    return nullptr;
}

BOOL CCmdTarget::OnCmdMsg(UINT commandId) {
    const MessageEntry* entry = FindMessageEntry(GetMessageTable(), WM_COMMAND, commandId);
    if (entry == nullptr) return FALSE;
    // A routed command has no message parameters to pass, and the handler's result is dropped.
    entry->handler(*this, 0, 0);
    return TRUE;
}

const MessageTable* CCmdTarget::GetMessageTable() const { return nullptr; }
