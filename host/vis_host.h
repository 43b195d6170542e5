// The stand-in player's side of the visualization interface: loads a
// visualization plug-in as the player does, fills the host fields of its
// module record and calls its slots.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

#include "plugin_host.h"
#include "vis_abi.h"

namespace host {

class VisPlugin {
 public:
  explicit VisPlugin(const std::string& dllPath, HWND parentWindow = nullptr);

  const VisHeader& header() const { return *header_; }
  VisModule& module() const { return *module_; }
  HMODULE instance() const { return library_.handle(); }

  void configure() const { module_->configure(module_); }
  std::int32_t start() const { return module_->start(module_); }
  std::int32_t render() const { return module_->render(module_); }
  void finish() const { module_->finish(module_); }

 private:
  LoadedLibrary library_;
  const VisHeader* header_;
  VisModule* module_;
};

}  // namespace host
