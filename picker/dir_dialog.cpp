#include "picker/dir_dialog.h"

#include <shlobj.h>

#include <cwctype>

namespace {

// Holds a COM interface and releases it on every return.
template <class Interface>
class InterfaceRef {
  public:
    InterfaceRef() = default;
    ~InterfaceRef() {
        if (pointer_ != nullptr) pointer_->Release();
    }
    InterfaceRef(const InterfaceRef&) = delete;
    InterfaceRef& operator=(const InterfaceRef&) = delete;

    Interface** out() { return &pointer_; }
    Interface* operator->() const { return pointer_; }
    Interface* get() const { return pointer_; }
    void Reset() {
        if (pointer_ != nullptr) pointer_->Release();
        pointer_ = nullptr;
    }

  private:
    Interface* pointer_ = nullptr;
};

// An item list of the shell's, freed with the shell's allocator on every return.
class ItemList {
  public:
    explicit ItemList(IMalloc* allocator) : allocator_(allocator) {}
    ~ItemList() {
        if (items_ != nullptr) allocator_->Free(items_);
    }
    ItemList(const ItemList&) = delete;
    ItemList& operator=(const ItemList&) = delete;

    LPITEMIDLIST* out() { return &items_; }
    LPITEMIDLIST get() const { return items_; }
    void Adopt(LPITEMIDLIST items) { items_ = items; }

  private:
    IMalloc* allocator_;
    LPITEMIDLIST items_ = nullptr;
};

// The shell's browse dialog needs COM in a single-threaded apartment on the
// thread that shows it; joined for the picker and left after it. A thread
// already in another kind of apartment keeps it.
class ComApartment {
  public:
    ComApartment()
        : joined_(SUCCEEDED(
              CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE))) {}
    ~ComApartment() {
        if (joined_) CoUninitialize();
    }
    ComApartment(const ComApartment&) = delete;
    ComApartment& operator=(const ComApartment&) = delete;

  private:
    bool joined_;
};

constexpr size_t kPathCapacity = MAX_PATH;

void TrimSelection(std::wstring& selection) {
    while (!selection.empty() && std::iswspace(selection.back())) selection.pop_back();
    if (!selection.empty() && (selection.back() == L'\\' || selection.back() == L'/')) {
        selection.pop_back();
    }
}

// Cuts a buffer that the shell has written at its terminating NUL. A buffer
// filled to the end without one is taken whole.
void TakeUpToNul(std::wstring& buffer) {
    size_t end = buffer.find(L'\0');
    if (end != std::wstring::npos) buffer.resize(end);
}

// The file-system path of a shell item, or empty when it has none.
std::wstring PathOfItem(LPCITEMIDLIST item) {
    wchar_t path[kPathCapacity] = L"";
    if (item == nullptr || !SHGetPathFromIDListW(item, path)) return {};
    return path;
}

}  // namespace

PickerPlacement PlacePicker(int clientWidth, int clientHeight, int screenWidth, int screenHeight) {
    return {(screenWidth - clientWidth) / 2, (screenHeight - clientHeight) / 2, clientWidth + 25,
            clientHeight + 60};
}

BOOL CDirDialog::OnSelectionChanged(const std::wstring&, std::wstring&) { return TRUE; }

BOOL CDirDialog::Browse() {
    if (!initialSelection.empty()) TrimSelection(initialSelection);

    // Left last: every shell object below is released before it.
    ComApartment apartment;
    InterfaceRef<IMalloc> allocator;
    if (SHGetMalloc(allocator.out()) != S_OK) return FALSE;
    ItemList root(allocator.get());
    ItemList chosen(allocator.get());

    BROWSEINFOW info{};
    if (!rootPath.empty()) {
        // The shell's parse buffer holds MAX_PATH characters; a longer root
        // cannot be a folder it would show.
        if (rootPath.size() >= kPathCapacity) return FALSE;
        InterfaceRef<IShellFolder> desktop;
        if (SUCCEEDED(SHGetDesktopFolder(desktop.out()))) {
            wchar_t buffer[kPathCapacity];
            rootPath.copy(buffer, rootPath.size());
            buffer[rootPath.size()] = L'\0';
            HRESULT parsed =
                desktop->ParseDisplayName(nullptr, nullptr, buffer, nullptr, root.out(), nullptr);
            desktop.Reset();
            if (FAILED(parsed)) return FALSE;
            info.pidlRoot = root.get();
        }
    }

    chosenPath.assign(kPathCapacity, L'\0');
    info.hwndOwner = nullptr;
    info.pszDisplayName = chosenPath.data();
    info.lpszTitle = promptText.empty() ? L"Open" : promptText.c_str();
    info.ulFlags = BIF_RETURNONLYFSDIRS | BIF_RETURNFSANCESTORS;
    if (statusTextEnabled) info.ulFlags |= BIF_STATUSTEXT;
    info.lpfn = &CDirDialog::BrowseCallback;
    info.lParam = reinterpret_cast<LPARAM>(this);

    chosen.Adopt(SHBrowseForFolderW(&info));
    if (chosen.get() == nullptr) return FALSE;
    TakeUpToNul(chosenPath);
    imageIndex = info.iImage;

    chosenPath.assign(kPathCapacity, L'\0');
    if (!SHGetPathFromIDListW(chosen.get(), chosenPath.data())) return FALSE;
    TakeUpToNul(chosenPath);
    return TRUE;
}

int CALLBACK CDirDialog::BrowseCallback(HWND window, UINT message, LPARAM param, LPARAM data) {
    auto* self = reinterpret_cast<CDirDialog*>(data);
    if (message == BFFM_INITIALIZED) {
        self->OnPickerOpened(window);
    } else if (message == BFFM_SELCHANGED) {
        self->OnPickerSelection(window, param);
    }
    return 0;
}

void CDirDialog::OnPickerOpened(HWND window) {
    if (!initialSelection.empty()) {
        SendMessageW(window, BFFM_SETSELECTIONW, TRUE,
                     reinterpret_cast<LPARAM>(initialSelection.c_str()));
    }
    if (!windowCaption.empty()) SetWindowTextW(window, windowCaption.c_str());
    RECT client;
    GetClientRect(window, &client);
    PickerPlacement place =
        PlacePicker(client.right - client.left, client.bottom - client.top,
                    GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN));
    SetWindowPos(window, HWND_TOPMOST, place.x, place.y, place.width, place.height, SWP_SHOWWINDOW);
}

void CDirDialog::OnPickerSelection(HWND window, LPARAM item) {
    std::wstring path = PathOfItem(reinterpret_cast<LPCITEMIDLIST>(item));
    std::wstring statusText;
    BOOL enable = OnSelectionChanged(path, statusText);
    if (statusTextEnabled) {
        SendMessageW(window, BFFM_SETSTATUSTEXTW, 0, reinterpret_cast<LPARAM>(statusText.c_str()));
    }
    SendMessageW(window, BFFM_ENABLEOK, 0, enable);
}
