// Chipwright, the controller bring-up tool: the command interpreter, the
// current device and its transports, the HCI exchange, the power lines and
// the first family's bring-up command. Everything runs on one thread, one
// command at a time; the current device is process-wide.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace chipwright {

// ---- results ---------------------------------------------------------------------------
inline constexpr int kResultCannotOpen = 3;
// The controller gave no answer within the answer time-out.
inline constexpr int kResultNoAnswer = 24;

// ---- the command interpreter ------------------------------------------------------------

// A command handler: the words (the command name first, then a null entry),
// and an optional slot for output text that the service collects.
using CommandHandler = int (*)(int argc, char** argv, char** output);

struct chipwright_command_entry {
    const char* name;
    const char* help;
    CommandHandler handler;
};

// The 15 commands in help order, ended by an all-empty entry.
extern const chipwright_command_entry chipwright_command_table[];

// Splits a line in place at spaces and tabs into at most 256 words (then a
// null entry; `words` holds 257): the count, or -1 for a 257th word.
int chipwright_split_line(char* line, char** words);
// Runs one line of the command language (the line is not modified).
int chipwright_execute_line(const char* line, char** output);
// Runs a command file line by line: 0, or 3 when it cannot be opened.
// `failures` (may be null) counts the lines whose command failed.
int chipwright_run_file(const char* path, int* failures = nullptr);
[[noreturn]] void chipwright_interactive();
// Releases the wake line and the open device; ends the process unless the
// service flag is set.
void chipwright_quit();
int chipwright_run_command_words(int argc, char** argv, char** output);
int chipwright_main(int argc, char** argv);

// Process-wide flags.
extern bool chipwright_interactive_flag;
extern bool chipwright_service_flag;

// The simple commands.
int chipwright_command_help(int argc, char** argv, char** output);
int chipwright_command_msleep(int argc, char** argv, char** output);
int chipwright_command_spam(int argc, char** argv, char** output);
int chipwright_command_if(int argc, char** argv, char** output);
int chipwright_command_true(int argc, char** argv, char** output);
int chipwright_command_false(int argc, char** argv, char** output);
int chipwright_command_echo(int argc, char** argv, char** output);

// ---- the current device -------------------------------------------------------------------

struct chipwright_device_record {
    char name[1024];
    int64_t handle;
    int32_t is_open;
    int (*write_bytes)(int64_t handle, const uint8_t* bytes, size_t count);
    int (*write_packet)(int64_t handle, const uint8_t* packet, size_t count);
    int (*data_ready)(int64_t handle);
    int (*send_hci_command)(int64_t handle, const uint8_t* command, size_t count);
    // Event code, parameter length, parameters into `buffer`; `length`
    // (may be null) gets the parameter length (UART) or the whole event's
    // (kernel HCI, PCIe).
    int (*get_hci_event)(int64_t handle, uint8_t* buffer, size_t size, size_t* length);
    int (*set_speed)(int64_t handle, uint32_t baud);
    void (*close)(int64_t handle);
    void (*flush)(int64_t handle);
    void (*spam)(int64_t handle);
    uint8_t pcie_active;
};
extern chipwright_device_record chipwright_device;

// Clears the record and names it (the prompt names it "<NONE>").
void chipwright_device_reset(const char* name);
// One whole packet through the current device's `write_packet`: -1 when no
// device is open (a record that was never opened has no operations).
int device_write_packet(const uint8_t* packet, size_t length);

// Transport ids from the device tree: 6 kernel HCI user client, 7 PCIe,
// anything else the UART.
inline constexpr uint16_t kTransportKernelHci = 6;
inline constexpr uint16_t kTransportPcie = 7;
uint16_t transport_id();
uint16_t read_transport_encoding(const char* entry);

int chipwright_command_device(int argc, char** argv, char** output);
int chipwright_command_autobaud(int argc, char** argv, char** output);

// The UART transport.
int uart_open(const char* name, uint32_t baud);
int uart_set_speed(int64_t socket, uint32_t baud);
int uart_write(int64_t socket, const uint8_t* bytes, size_t count, size_t chunk);
int uart_data_ready(int64_t socket);
int uart_send_hci_command(int64_t socket, const uint8_t* command, size_t count);
int uart_get_hci_event(int64_t socket, uint8_t* buffer, size_t size, size_t* length);
void uart_close(int64_t socket);
void uart_flush(int64_t socket);
void uart_spam(int64_t socket);
int uart_show_cts(int64_t socket);

// How long a read waits for the controller before the command fails
// (setting "ControllerAnswerTimeout" of the domain "com.corvex.Chipwright",
// in milliseconds; default 5000).
uint32_t answer_timeout_ms();
// Set by a read that gave up waiting; cleared by the exchanges before they
// start.
extern bool chipwright_answer_timed_out;
// Writes the no-answer message naming the device and the time-out.
void report_no_answer(const char* what);

// ---- the HCI exchange and the kernel HCI device -------------------------------------------

// 0 done, 1 refused (256 parameter bytes or more), kResultNoAnswer when
// the controller gave no event of that code in time. `response` (255 bytes,
// may be null: send only) gets the event's parameters.
int hci_send_and_wait(uint16_t opcode, const uint8_t* params, size_t length, uint8_t* response,
                      uint64_t* response_length, uint8_t event_code);
int hci_vendor_send_and_wait(const uint8_t* params, size_t length, uint8_t* response, uint64_t* response_length);
int hci_read_local_version(uint16_t* manufacturer, uint8_t* hci_version, uint16_t* hci_revision,
                           uint8_t* lmp_version, uint16_t* lmp_subversion, int print);
int hci_read_local_name(char* name, uint8_t* name_length, int print);
int qmx_wait_command_complete(uint16_t opcode);
int chipwright_command_hci(int argc, char** argv, char** output);

int corvexbt_hci_device_open();
int corvexbt_io_write_packet(int64_t handle, const uint8_t* packet, size_t length);
int corvexbt_io_send_hci_command(int64_t handle, const uint8_t* command, size_t length);
int corvexbt_io_get_hci_event(int64_t handle, uint8_t* buffer, size_t size, size_t* length);
void corvexbt_io_close(int64_t handle);

// ---- power, reset and wake -----------------------------------------------------------------

void power_on_controller();
void power_off_controller();
void wake_assert();
void wake_release();
void reset_assert();
void reset_release();
int chipwright_command_power(int argc, char** argv, char** output);
int chipwright_command_reset(int argc, char** argv, char** output);
int chipwright_command_wake(int argc, char** argv, char** output);

// ---- the families' commands -----------------------------------------------------------------

int chipwright_command_bcm(int argc, char** argv, char** output);
int chipwright_command_qmx(int argc, char** argv, char** output);
// The strict acknowledgement: 0 when the next Command Complete is the
// opcode's, with one command packet and status 0; -1 otherwise.
int bcm_wait_command_complete(uint16_t opcode);

// ---- firmware ------------------------------------------------------------------------------

// The firmware the last download loaded ("firmware" of the service reply).
const std::string& loaded_firmware_name();
void set_loaded_firmware_name(const std::string& name);

} // namespace chipwright
