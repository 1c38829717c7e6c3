/*
 * Builds a made-up sysfs tree under a root directory. The constructor creates class/tty, plugIn
 * adds one USB device with its vendor and product ids and links the port's tty entry to it, and
 * unplugAll deletes both subtrees and restores the empty class/tty.
 */
#include "tests/support/usbboard/SimulatedSysfs.hpp"

#include <cstdio>
#include <filesystem>
#include <fstream>

namespace tavrik {

namespace fs = std::filesystem;

SimulatedSysfs::SimulatedSysfs(std::string root)
    : root_(std::move(root))
{
    fs::create_directories(root_ + "/class/tty");
}

void SimulatedSysfs::plugIn(const std::string& port, std::uint16_t vendorId, std::uint16_t productId, bool usbSerialDriver)
{
    const fs::path usbDevice = root_ + "/devices/pci0000:00/usb1/1-2";
    const fs::path interface = usbDevice / "1-2:1.0";
    // An alias is resolved first, so a port at /dev/pts/3 gives the name "3" whichever link named
    // it.
    const std::string name = fs::canonical(port).filename();
    const fs::path tty = usbSerialDriver ? interface / name : interface;
    fs::create_directories(tty);
    char text[8];
    std::snprintf(text, sizeof text, "%04x\n", vendorId);
    // The device path is fixed, so a second plugIn rewrites the same idVendor and idProduct.
    std::ofstream(usbDevice / "idVendor") << text;
    std::snprintf(text, sizeof text, "%04x\n", productId);
    std::ofstream(usbDevice / "idProduct") << text;
    fs::create_directories(root_ + "/class/tty/" + name);
    fs::create_directory_symlink(tty, root_ + "/class/tty/" + name + "/device");
}

void SimulatedSysfs::unplugAll()
{
    fs::remove_all(root_ + "/class/tty");
    fs::remove_all(root_ + "/devices");
    fs::create_directories(root_ + "/class/tty");
}

} // namespace tavrik
