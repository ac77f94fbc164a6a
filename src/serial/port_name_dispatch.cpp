// The serial system the tool opens every port through: a remote name (rfc2217://) goes to the
// remote backend, any other name to the platform's own ports.
#include "serial/remote_serial.h"
#include "serial/serial_backend.h"

namespace orvan {
namespace {

class PortNameDispatch final : public SerialSystem {
 public:
  std::unique_ptr<SerialHandle> Open(const std::string& name, PortError* error) override {
    return For(name).Open(name, error);
  }

  // A claim is only ever made by the backend of its own port's name.
  std::unique_ptr<SerialHandle> OpenClaimed(const std::string& name, const PortClaim& claim,
                                            PortError* error) override {
    return For(name).OpenClaimed(name, claim, error);
  }

  // Remote ports are only those the user names.
  std::vector<std::string> ListPorts() override { return NativeSerialSystem().ListPorts(); }

 private:
  static SerialSystem& For(const std::string& name) {
    return IsRemotePortName(name) ? RemoteSerialSystem() : NativeSerialSystem();
  }
};

}  // namespace

SerialSystem& DefaultSerialSystem() {
  static PortNameDispatch system;
  return system;
}

}  // namespace orvan
