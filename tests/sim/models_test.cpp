/*
 * Checks how the simulator builds boards from a model name and a parameter map, which resources
 * and windows each board exposes, how board-information commands answer from parameters, and how
 * setup hooks run on each new board. Boards are made either through the generic hardware factory,
 * after the simulated models are registered, or directly through sim::create, which reports a
 * refusal through its error string. A Host then drives command packets at register level, in the
 * manual time BoardTest starts.
 */
#include "host.h"

#include "core/hardware.h"

using namespace simtest;
using plat::hw::Resource;

namespace {

// register_models must come before create_board so the generic factory knows the name, and the
// cast checks that the factory returned a simulated board.
TEST_F(BoardTest, DefaultMachineBoardIsAPciH594WithFourServoAxes) {
    sim::register_models();
    auto generic = plat::hw::create_board("pci-h594", {});
    ASSERT_TRUE(generic);
    auto* b = dynamic_cast<sim::Board*>(generic.get());
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->config().type, 28u);
    EXPECT_EQ(b->axes().size(), 4u);
    const auto r = b->resources();
    ASSERT_EQ(r.size(), 3u);
    EXPECT_EQ(r[0].kind, Resource::Kind::Memory);
    EXPECT_EQ(r[1].kind, Resource::Kind::Memory);
    EXPECT_EQ(r[1].length, 0x10000u);
    EXPECT_EQ(r[2].kind, Resource::Kind::Interrupt);
    EXPECT_NE(b->window(0), nullptr);
    EXPECT_NE(b->window(1), nullptr);
    EXPECT_EQ(b->window(2), nullptr);
}

// One table row: model, parameters and whether creation succeeds; `first` and `length` describe
// the first resource and are ignored when creation fails.
struct ModelCase {
    const char* model;
    plat::hw::Params params;
    bool created;
    Resource::Kind first;
    std::uint32_t length;
};

TEST_F(BoardTest, ModelsAndParameters) {
    const ModelCase cases[] = {
        {"pczendro", {}, true, Resource::Kind::Port, 8},
        {"pci-ralda-4a", {}, true, Resource::Kind::Port, 16},
        {"pci-h574", {}, true, Resource::Kind::Memory, 0x1000},
        {"pxi-h564", {{"mapped", "true"}}, true, Resource::Kind::Memory, 0x1000},
        {"pxi-h564", {}, true, Resource::Kind::Port, 16},
        {"pci-h520", {{"axes", "8"}, {"irq", "0"}}, true, Resource::Kind::Memory, 0x1000},
        {"board", {{"type", "35"}}, true, Resource::Kind::Memory, 0x1000},
        {"board", {}, false, Resource::Kind::Port, 0},
        {"board", {{"type", "31"}}, false, Resource::Kind::Port, 0},
        {"board", {{"type", "2989"}}, false, Resource::Kind::Port, 0},
        {"pci-h594", {{"axes", "9"}}, false, Resource::Kind::Port, 0},
        {"pci-h594", {{"axes", "four"}}, false, Resource::Kind::Port, 0},
        {"pci-h594", {{"mem1", "0xFE000010"}}, false, Resource::Kind::Port, 0},
        {"pci-ralda-4a", {{"mapped", "1"}}, false, Resource::Kind::Port, 0},
        {"pci-h594", {{"power_up", "yes"}}, false, Resource::Kind::Port, 0},
        {"pci-h594", {{"calibration_ms", "0"}, {"calibration_error", "43"}}, true, Resource::Kind::Memory, 0x1000},
        {"pci-h594", {{"calibration_error", "65536"}}, false, Resource::Kind::Port, 0},
        {"pci-h594", {{"calibration_ms", "-1"}}, false, Resource::Kind::Port, 0},
        {"no-such-board", {}, false, Resource::Kind::Port, 0},
    };
    // Rows repeat model names (pxi-h564, board, pci-h594), so the trace narrows a failure to the
    // model, not to a single row.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.model);
        std::string error;
        auto b = sim::create(c.model, c.params, &error);
        EXPECT_EQ(static_cast<bool>(b), c.created) << error;
        // A refused board must carry a non-empty message; the resource checks below need a board.
        if (!b) {
            EXPECT_FALSE(error.empty());
            continue;
        }
        const auto r = b->resources();
        EXPECT_EQ(r[0].kind, c.first);
        EXPECT_EQ(r[0].length, c.length);
        // The interrupt is the last resource only when the config's irq is non-zero, so "irq" set
        // to "0" leaves it out.
        EXPECT_EQ(r.back().kind == Resource::Kind::Interrupt, b->config().irq != 0);
    }
}

TEST_F(BoardTest, BoardInformationAnswersFromParametersAndRefusesUnknownItems) {
    // An info.<command>.<item> value answers as a high and a low word: 0x00070008 gives 7, 8 and
    // 0x10002 gives 1, 2. info.261 has no item and answers item 5 as well.
    auto b = make("pci-h594", {{"info.399.3020", "0x00070008"}, {"info.261", "12"}, {"info.485.3", "0x10002"}});
    Host h(*b);
    // The header 0x0400 holds the reply length, four words, in its high byte.
    EXPECT_EQ(h.exchange(399, {3020}), (std::vector<std::uint16_t>{0x0400, 399, 7, 8}));
    EXPECT_EQ(h.exchange(261, {5}), (std::vector<std::uint16_t>{0x0400, 261, 0, 12}));
    EXPECT_EQ(h.exchange(485, {3}), (std::vector<std::uint16_t>{0x0400, 485, 1, 2}));
    EXPECT_EQ(h.exchange(485, {4}), (std::vector<std::uint16_t>{0x0400, 485, 0, 0}));
    // An unknown item gets no reply and pushes error 37 instead.
    EXPECT_TRUE(h.exchange(399, {1234}).empty());
    EXPECT_EQ(b->error_stack().at(0).code, 37);
    EXPECT_FALSE(sim::create("pci-h594", {{"info.399.1", "x"}}));
}

TEST_F(BoardTest, SetupHooksAttachHandlersAndComponentsToEveryNewBoard) {
    struct Counter : sim::Component {
        int resets = 0;
        sim::Micros last = 0;
        void advance_to(sim::Board&, sim::Micros now) override { last = now; }
        void on_reset(sim::Board&) override { ++resets; }
    };
    // The hook lambda captures nothing, so this static is how it hands its component back to the
    // test.
    static std::shared_ptr<Counter> counter;
    sim::add_board_setup([](sim::Board& b) {
        // Hooks run for every board created later, so this one filters by model.
        if (b.config().model != "pxi-h592") return;
        counter = std::make_shared<Counter>();
        b.attach(counter);
        b.set_handler(41, [](sim::CommandContext& c) { c.reply({static_cast<std::uint16_t>(c.board().axes().size())}); });
    });
    auto b = make("pxi-h592", {{"power_up", "0"}});
    Host h(*b);
    Clock::advance(123);
    // The handler answers with this model's axis count, 2. The check on `last` shows the exchange
    // advanced the attached component to the current time.
    EXPECT_EQ(h.exchange(41), (std::vector<std::uint16_t>{0x0300, 41, 2}));
    EXPECT_EQ(counter->last, Clock::now());
    // Writing every guard word to the reset register, in order, resets the board once and calls
    // on_reset.
    for (auto g : sim::kResetGuard) h.window().write(sim::kResetRegister, 2, g);
    EXPECT_EQ(counter->resets, 1);
}

}  // namespace
