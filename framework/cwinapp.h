#pragma once

#include <windows.h>

#include <string>

#include "message_table.h"

class CWnd;

// The application: one object, constructed during static initialisation and
// started by the framework's entry point.
class CWinApp : public CCmdTarget {
  public:
    CWinApp();
    ~CWinApp() override;
    CWinApp(const CWinApp&) = delete;
    CWinApp& operator=(const CWinApp&) = delete;

    // The one application object, or none before it is constructed.
    static CWinApp* Current();

    // Called once at start; FALSE ends the application without a message loop.
    virtual BOOL InitInstance();
    // The message loop, for an InitInstance that returns TRUE.
    virtual int Run();
    virtual int ExitInstance();

    // Records the registry key under which settings would be kept. Nothing is
    // written to the registry.
    void SetRegistryKey(const wchar_t* key);
    const std::wstring& registryKey() const { return registryKey_; }

    // The standard help command's handler. There is no help file: it shows nothing.
    void OnHelp();

    HINSTANCE instance() const { return instance_; }
    CWnd* mainWindow = nullptr;

  private:
    friend int RunApplication(HINSTANCE instance);
    HINSTANCE instance_ = nullptr;
    std::wstring registryKey_;
};

// The module that holds resource `name` of `type`: the application's own.
HINSTANCE FindResourceModule(const wchar_t* name, const wchar_t* type);

// Starts the application object: the body of the program's entry point.
int RunApplication(HINSTANCE instance);
