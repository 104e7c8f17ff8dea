/*
 * Registers the application object on construction and drives it from start to exit.
 * RunApplication stores the instance handle before InitInstance, which may need it to load
 * resources. ExitInstance supplies the exit code whether or not the message loop ran.
 */
#include "cwinapp.h"

namespace {

// The one application object. The framework's only global.
CWinApp* application = nullptr;

}  // namespace

CWinApp::CWinApp() { application = this; }

CWinApp::~CWinApp() {
    if (application == this) application = nullptr;
}

CWinApp* CWinApp::Current() { return application; }

BOOL CWinApp::InitInstance() { return TRUE; }

int CWinApp::Run() {
    MSG message;
    // GetMessageW gives 0 for WM_QUIT and -1 on an error; comparing with > 0 ends the loop on
    // both.
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    return ExitInstance();
}

int CWinApp::ExitInstance() { return 0; }

void CWinApp::SetRegistryKey(const wchar_t* key) { registryKey_ = key; }

void CWinApp::OnHelp() {}

HINSTANCE FindResourceModule(const wchar_t* name, const wchar_t* type) {
    CWinApp* app = CWinApp::Current();
    HINSTANCE module =
        app != nullptr && app->instance() != nullptr ? app->instance() : GetModuleHandleW(nullptr);
    return FindResourceW(module, name, type) != nullptr ? module : nullptr;
}

int RunApplication(HINSTANCE instance) {
    CWinApp* app = CWinApp::Current();
    if (app == nullptr) return 1;
    app->instance_ = instance;
    if (!app->InitInstance()) return app->ExitInstance();
    return app->Run();
}
