#include <libudev.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>

#include "platform/DeviceMonitor.h"

namespace orvanta::platform {

struct BlockDeviceMonitor::State {
  udev* context = nullptr;
  udev_monitor* monitor = nullptr;
  int wakeFd = -1;  // written by Stop() so that the waiting thread returns from poll at once
  Callback callback;

  ~State() {
    if (monitor) udev_monitor_unref(monitor);
    if (context) udev_unref(context);
    if (wakeFd >= 0) ::close(wakeFd);
  }
};

namespace {

// With a udev daemon running, listen to its processed events (device nodes and links exist by
// then); without one (containers, minimal systems) listen to the kernel's own announcements.
const char* EventSource() {
  return ::access("/run/udev/control", F_OK) == 0 ? "udev" : "kernel";
}

}  // namespace

std::expected<std::unique_ptr<BlockDeviceMonitor>, std::string> BlockDeviceMonitor::Start(
    Callback callback) {
  auto state = std::make_unique<State>();
  state->callback = std::move(callback);
  state->context = udev_new();
  if (!state->context) return std::unexpected("Cannot watch for device changes: no udev context");
  state->monitor = udev_monitor_new_from_netlink(state->context, EventSource());
  if (!state->monitor)
    return std::unexpected(std::string("Cannot watch for device changes: ") + std::strerror(errno));
  if (udev_monitor_filter_add_match_subsystem_devtype(state->monitor, "block", nullptr) < 0 ||
      udev_monitor_enable_receiving(state->monitor) < 0)
    return std::unexpected(std::string("Cannot watch for device changes: ") + std::strerror(errno));
  state->wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (state->wakeFd < 0)
    return std::unexpected(std::string("Cannot watch for device changes: ") + std::strerror(errno));
  std::unique_ptr<BlockDeviceMonitor> monitor(new BlockDeviceMonitor(std::move(state)));
  monitor->thread_ = std::jthread([m = monitor.get()](std::stop_token stop) { m->Run(stop); });
  return monitor;
}

BlockDeviceMonitor::BlockDeviceMonitor(std::unique_ptr<State> state) : state_(std::move(state)) {}

BlockDeviceMonitor::~BlockDeviceMonitor() {
  Stop();
}

void BlockDeviceMonitor::Stop() {
  if (!thread_.joinable()) return;
  thread_.request_stop();
  const std::uint64_t one = 1;
  [[maybe_unused]] const auto written = ::write(state_->wakeFd, &one, sizeof one);
  thread_.join();
}

void BlockDeviceMonitor::Run(std::stop_token stop) {
  const int monitorFd = udev_monitor_get_fd(state_->monitor);
  while (!stop.stop_requested()) {
    pollfd fds[2] = {{monitorFd, POLLIN, 0}, {state_->wakeFd, POLLIN, 0}};
    const int ready = ::poll(fds, 2, -1);
    if (ready < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[1].revents != 0 || stop.stop_requested()) return;
    if ((fds[0].revents & POLLIN) == 0) continue;
    udev_device* device = udev_monitor_receive_device(state_->monitor);
    if (!device) continue;
    const char* action = udev_device_get_action(device);
    const char* name = udev_device_get_sysname(device);
    const char* node = udev_device_get_devnode(device);
    const char* type = udev_device_get_devtype(device);
    BlockDeviceEvent event;
    bool known = true;
    const std::string_view a = action ? action : "";
    if (a == "add")
      event.action = BlockDeviceEvent::Action::Added;
    else if (a == "remove")
      event.action = BlockDeviceEvent::Action::Removed;
    else if (a == "change")
      event.action = BlockDeviceEvent::Action::Changed;
    else
      known = false;  // bind, unbind, move, offline: nothing a drive list depends on
    event.name = name ? name : "";
    event.devicePath = node ? node : "";
    event.partition = type && std::string_view(type) == "partition";
    udev_device_unref(device);
    if (known && state_->callback) state_->callback(event);
  }
}

}  // namespace orvanta::platform
