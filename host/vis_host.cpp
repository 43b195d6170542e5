/*
 * Loads the plug-in and checks its entry point, header version and module 0 in turn, throwing
 * HostError at the first that fails.
 */
#include "vis_host.h"

namespace host {

VisPlugin::VisPlugin(const std::string& dllPath, HWND parentWindow)
    : library_(dllPath), header_(nullptr), module_(nullptr) {
  const auto getHeader = reinterpret_cast<GetVisHeader>(library_.symbol("winampVisGetHeader"));
  if (!getHeader) throw HostError(dllPath + " is not a visualization plug-in: it lacks winampVisGetHeader");
  header_ = getHeader();
  if (!header_ || header_->version != kVisHeaderVersion)
    throw HostError(dllPath + ": unsupported visualization header version");
  module_ = header_->moduleAt(0);
  if (!module_) throw HostError(dllPath + " offers no module 0");
  // Written into the plug-in's own record, since that record is all its slots are passed.
  module_->parentWindow = parentWindow;
  module_->moduleInstance = library_.handle();
}

}  // namespace host
