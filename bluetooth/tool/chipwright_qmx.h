// The second family's image and power-table download: images are H4 command
// packets (indicator, opcode, length, parameters), each answered by its
// Command Complete before the next, except 0xFF83, which gets a 3 ms pause.
#pragma once

#include <cstddef>
#include <cstdint>

namespace chipwright {

// The controller's software version last read (8.32 before the first read).
extern int qmx_sw_version_major;
extern int qmx_sw_version_minor;
// The package from the status answer's chip revision: 0 FPGA, 1 BGA, 2 WREN,
// 255 when the status query failed. Needs an open device.
int qmx_read_platform();
// The MAC bin id of the status answer, or 0.
uint32_t qmx_read_mac_bin_id();

// The opcode sent without waiting for its completion.
inline constexpr uint16_t kQmxNoWaitOpcode = 0xFF83;
// The part of a product's power table the download sends.
inline constexpr size_t kQmxPowerTableLength = 187;
// Results of the power-table download.
inline constexpr int kResultNoChipName = 30;
inline constexpr int kResultBadTablePacket = 24;
inline constexpr int kResultTableSendFailed = 3;
inline constexpr int kResultTablePacketRefused = 255;

// A packet reader: the next packet into `buffer` (259 bytes) as its byte
// count, 0 at the end, negative on failure (the bcm reader contract).
using QmxPacketReader = int (*)(uint8_t* buffer);

// Sends the reader's packets over the current device: 0 when the reader
// reached the end, negative on failure (also without a chip name).
int qmx_download_hcd(int64_t handle, QmxPacketReader reader);
// Readers over the open HCD file (packets must carry their indicator; a
// cut last packet ends the image) and over the current catalogue record's
// image (the indicator is added where it is missing).
int qmx_read_file_packet(uint8_t* buffer);
int qmx_read_builtin_packet(uint8_t* buffer);
// Downloads the HCD file at `path`: 0, -1 when it cannot be opened, or the
// download's failure. The path becomes the loaded firmware name.
int qmx_load_hcd_file(int64_t handle, const char* path);
// stat's result for `path` (0 when it exists), logged.
int qmx_log_file_info(const char* path);
// The product's power table, then country code 0: the result cut to 8 bits
// (0; 22 no table; 30 no chip name; 24 a packet without its indicator or
// past the table's end; 3 a failed write; 255 a refused packet).
int qmx_download_power_tables();
// The power-table packets of `table` (`length` bytes) over the current
// device, without the country code: 0 or one of the results above.
int qmx_send_power_table_packets(const uint8_t* table, size_t length);

} // namespace chipwright
