#pragma once

#include "framework/cwinapp.h"

// The application: runs the host dialog once and ends.
class CVelmoraApp : public CWinApp {
  public:
    BOOL InitInstance() override;

  protected:
    const MessageTable* GetMessageTable() const override;
};
