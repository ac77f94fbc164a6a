// Remote serial ports: a port that a port server (such as ser2net, or a serial device server)
// serves on the network under RFC 2217, named `rfc2217://HOST:PORT`. HOST is a host name, an
// IPv4 address or an IPv6 address in brackets (`rfc2217://[::1]:3333`).
//
// The remote backend maps each port operation onto the connection: Open connects and agrees on
// the options, Configure sends SET-BAUDRATE and 8N1, Purge sends PURGE-DATA, reads wait on the
// socket under the port's time-outs, Close closes the connection. A claim keeps the connection,
// so a port held for an activity stays one connection across its closes and reopens.
//
// RFC 2217 has no authentication: whoever reaches the server's port drives the serial port.
#pragma once

#include <optional>
#include <string>

#include "serial/port_description.h"
#include "serial/serial_backend.h"

namespace orvan {

struct RemotePortAddress {
  std::string host;  // without the brackets of an IPv6 address
  std::string port;  // the TCP port number, in decimal
};

// True for a name in the remote scheme (well formed or not): such names never go to the
// system's own serial ports.
bool IsRemotePortName(const std::string& name);

// The host and port of a well-formed remote name; nullopt with *why otherwise.
std::optional<RemotePortAddress> ParseRemotePortName(const std::string& name, std::string* why);

// One spelling per remote port, for telling whether two names are the same port:
// "rfc2217://" with the host in lower case (IPv6 in brackets) and the port number without
// leading zeros. A name that is not well formed is its own key.
std::string RemotePortKey(const std::string& name);

// What `ports` shows of a remote port: its host and TCP port, or why the name is not usable.
PortDescription DescribeRemotePort(const std::string& name);

// What a light look at a remote port finds, for telling that its device has gone and come
// back: There when the server took the connection and answered a query of the baud rate (so it
// has the device open), Gone when nothing listens (the server is down, the host unknown) or the
// server ended the connection before answering (it could not open the device: ser2net says
// "Device open failure"), Unknown otherwise (another client has the port, no answer in time).
// The look connects, asks, and ends the connection: it sends no data byte and sets nothing.
enum class RemotePortLook { There, Gone, Unknown };
RemotePortLook LookAtRemotePort(const std::string& name);

// The backend of remote ports. Open and ListPorts as every SerialSystem; it lists no port.
SerialSystem& RemoteSerialSystem();

}  // namespace orvan
