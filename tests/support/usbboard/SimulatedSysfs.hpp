#pragma once

#include <cstdint>
#include <string>

namespace tavrik {

// A made-up sysfs tree below `root`, telling the USB device behind a port as a kernel does:
// class/tty/<name>/device leads to the USB interface, whose parent holds idVendor and idProduct.
class SimulatedSysfs {
public:
    explicit SimulatedSysfs(std::string root);

    const std::string& root() const { return root_; }

    // The board behind `port` (a node, or a link to one such as a simulated board's alias): the
    // tty is named after the node, so every link to it is the same device.
    // usb-serial drivers (ttyUSB) put the tty one level below the USB interface; cdc_acm (ttyACM)
    // on the interface itself.
    void plugIn(const std::string& port, std::uint16_t vendorId, std::uint16_t productId, bool usbSerialDriver = false);
    void unplugAll();

private:
    std::string root_;
};

} // namespace tavrik
