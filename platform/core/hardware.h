// The seam between the kernel layer and the boards it hosts.
//
// A board model (the simulated boards of sim/, or a test's own model) owns register
// windows, one per port range or memory window it decodes, and may raise an interrupt.
// The kernel layer's HAL routes READ_/WRITE_PORT_* and READ_/WRITE_REGISTER_* to the
// window that owns the address, and its Plug and Play manager creates boards from the
// machine description by model name.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace plat::hw {

// Registers of one window. Offsets are bytes from the window's start; width is 1, 2 or 4.
class Window {
public:
    virtual ~Window() = default;
    virtual std::uint32_t read(std::uint32_t offset, unsigned width) = 0;
    virtual void write(std::uint32_t offset, unsigned width, std::uint32_t value) = 0;
};

// One entry of a board's resource list, as Plug and Play reports it.
struct Resource {
    enum class Kind { Port, Memory, Interrupt };
    Kind kind = Kind::Port;
    std::uint64_t start = 0;   // bus address (port number or physical address)
    std::uint32_t length = 0;  // bytes decoded, for ports and memory
    std::uint32_t level = 0;   // interrupt level and vector, for interrupts
    std::uint32_t vector = 0;
    bool shared = true;
};

// Flat parameters of one board from the machine description; nested objects are
// flattened with dots ("axis1.tau").
using Params = std::map<std::string, std::string>;

class Board {
public:
    virtual ~Board() = default;
    virtual std::vector<Resource> resources() const = 0;
    // The window behind the index-th Port or Memory entry of resources(), counted
    // among those entries only; null when the board decodes nothing there.
    virtual Window* window(std::size_t index) = 0;
    // The kernel layer hands the board a function that raises its interrupt line;
    // the board calls it from whatever thread touches it.
    virtual void connect_interrupt(std::function<void()> raise) = 0;
};

using BoardFactory = std::function<std::unique_ptr<Board>(const Params&)>;

// Board models register under a model name; the machine description names them.
void register_board_model(const std::string& model, BoardFactory factory);
// Null when no model of that name is registered.
std::unique_ptr<Board> create_board(const std::string& model, const Params& params);

}  // namespace plat::hw
