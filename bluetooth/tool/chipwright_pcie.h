// The PCIe transport through the converged transport library, loaded at run
// time, and the Bluetooth module driver's recovery actions.
#pragma once

#include <cstddef>
#include <cstdint>

namespace chipwright {

// The transport kinds the library offers the Bluetooth function.
enum PcieTransportKind : uint32_t { BTI = 1, HCI = 2 };

// Set once an image was sent in this process; cleared by a function-level
// reset or a power cycle. It picks the kind tried first.
extern uint8_t pcie_firmware_running;

bool pcie_load_transport_library();
// The HCI transport when the firmware runs, else the boot-image transport,
// each falling back to the other: 0, or -1.
int pcie_open_transport();
int pcie_create_transport(PcieTransportKind kind);
// Hands a whole image over the boot-image transport, then opens the HCI
// transport: 0 or -1. The caller keeps the image.
int pcie_send_image(const uint8_t* image, size_t length);
void pcie_free_transport();
int pcie_write(int64_t handle, const uint8_t* bytes, size_t length);
int pcie_write_packet(int64_t handle, const uint8_t* packet, size_t length);
int pcie_read_event(int64_t handle, uint8_t* buffer, size_t size, size_t* length);
void pcie_status_callback(uint32_t status, void* first, void* second);
// Through "CorvexBluetoothModule": the Bluetooth function's reset (method 5)
// and the whole Wi-Fi and Bluetooth chip's power cycle (method 3): 0 or -1.
int pcie_function_level_reset();
int pcie_power_cycle();
void pcie_print_device_help();

} // namespace chipwright
