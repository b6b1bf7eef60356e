#pragma once
// A message service that shows nothing and answers OK: for fuzz targets and benchmarks, where a
// message box would only slow the run. Header-only, so it needs no test library.
#include "platform/Messages.h"

#include <string>

namespace testsupport {
class SilentMessages : public platform::MessageService {
public:
    void ShowMessage(const std::string &) override {}
    int MessageDlg(const std::string &, TMsgDlgType, unsigned) override { return mrOk; }
};
} // namespace testsupport
