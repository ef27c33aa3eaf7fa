// The document picker: files handed to another place (mode 2, export to a
// service) or picked from one. The stand-in has no file providers: it shows
// the files it was given and the reader's choice ends it. Main thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/touchviews/tv_view_controller.h"

namespace tessel::tv {

enum class TVDocumentPickerMode : int64_t { Import = 0, Open = 1, ExportToService = 2, MoveToService = 3 };

class TVDocumentPickerViewController : public TVViewController {
public:
    TVDocumentPickerViewController(std::vector<std::string> urls, TVDocumentPickerMode mode)
        : urls_(std::move(urls)), mode_(mode) {}
    std::string className() const override { return "TVDocumentPickerViewController"; }
    const std::vector<std::string>& URLs() const { return urls_; }
    TVDocumentPickerMode documentPickerMode() const { return mode_; }

private:
    std::vector<std::string> urls_;
    TVDocumentPickerMode mode_;
};

} // namespace tessel::tv
