/*
 * Walks the running executable's import table in memory, finds the slot that holds the address of
 * the named function and overwrites it, keeping the old address for `original` and for the
 * destructor. Only calls that go through this executable's slot are diverted; other modules keep
 * theirs. The replacement must have the function's signature and calling convention, as nothing
 * checks the pointer.
 */
#pragma once

// Points a program's own import of a function at another, for tests and
// benchmarks that watch what the code hands the system.

#include <windows.h>

#include <cstring>

// Points this program's import of `function` from `dll` at `replacement`
// while it lives; true when the program imports it at all.
class ImportPatch {
  public:
    ImportPatch(const char* dll, const char* function, void* replacement) {
        auto* base = reinterpret_cast<BYTE*>(GetModuleHandleW(nullptr));
        auto* dos = reinterpret_cast<IMAGE_DOS_HEADER*>(base);
        auto* nt = reinterpret_cast<IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
        const IMAGE_DATA_DIRECTORY& imports =
            nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
        for (auto* d = reinterpret_cast<IMAGE_IMPORT_DESCRIPTOR*>(base + imports.VirtualAddress);
             d->Name != 0 && slot_ == nullptr; ++d) {
            if (_stricmp(reinterpret_cast<const char*>(base + d->Name), dll) != 0) continue;
            auto* names = reinterpret_cast<IMAGE_THUNK_DATA*>(base + d->OriginalFirstThunk);
            auto* addresses = reinterpret_cast<IMAGE_THUNK_DATA*>(base + d->FirstThunk);
            // The name and address arrays run in parallel, so the address slot at the same index
            // belongs to the matched name; a zero entry ends the walk.
            for (; names->u1.AddressOfData != 0; ++names, ++addresses) {
                // An import by ordinal carries no name to compare.
                if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal)) continue;
                auto* byName =
                    reinterpret_cast<IMAGE_IMPORT_BY_NAME*>(base + names->u1.AddressOfData);
                if (std::strcmp(reinterpret_cast<const char*>(byName->Name), function) == 0) {
                    slot_ = &addresses->u1.Function;
                    break;
                }
            }
        }
        if (slot_ != nullptr) original_ = Swap(reinterpret_cast<ULONG_PTR>(replacement));
    }
    ~ImportPatch() {
        if (slot_ != nullptr) Swap(original_);
    }
    ImportPatch(const ImportPatch&) = delete;
    ImportPatch& operator=(const ImportPatch&) = delete;

    bool patched() const { return slot_ != nullptr; }
    template <class Function>
    Function original() const {
        return reinterpret_cast<Function>(original_);
    }

  private:
    ULONG_PTR Swap(ULONG_PTR value) {
        DWORD protection = 0;
        // The page may be read-only, so it is opened for the write and then given back its former
        // protection.
        VirtualProtect(slot_, sizeof *slot_, PAGE_READWRITE, &protection);
        ULONG_PTR old = *slot_;
        *slot_ = value;
        VirtualProtect(slot_, sizeof *slot_, protection, &protection);
        return old;
    }

    decltype(IMAGE_THUNK_DATA::u1.Function)* slot_ = nullptr;
    ULONG_PTR original_ = 0;
};
