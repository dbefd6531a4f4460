/*
 * Computes where each control of a Servo Tune page goes when the view is stretched, from one table
 * of rules for each control's edges. Each row names a layout, a control id and four edge rules.
 * ServoTuneStretchPlaces keeps the rows of one layout and asks the caller's design callback for
 * each control's design rectangle, and for any control an edge refers to. It then resolves every
 * edge as a base value plus an offset, where the base comes from the design rectangle, the view
 * size or the layout's anchor, which servo_anchor derives from the view height.
 * ServoTuneStretchControls reads the same rows, so both functions follow table order.
 */
#include "servo_tune_layout.h"

namespace {

using ST = ServoTuneStretch;

// The base value that an edge's offset is added to; the switch in ServoTuneStretchPlaces picks it.
enum class StretchRef : uint8_t {
    Design,       // the control's own design value of this edge
    Value,        // the offset alone
    Anchor,       // the layout's anchor: B (Bode), T (Trajectory) or S (Step Response)
    Half,         // G, half of B toward zero (Bode)
    ViewWidth,    // w
    ViewHeight,   // h
    DesignOf,     // the design height of control `other`
    // For example, with w = 600 and control 9026's design left edge at 12, the base is 600 - 24 =
    // 576.
    ViewMargins,  // w less twice the design left edge of control `other`
};

// An edge resolves to the base chosen by ref plus offset. The field other is read only for
// DesignOf and ViewMargins. When other is 0 or the callback does not know that control, DesignOf
// falls back to base 0 and ViewMargins to w.
struct StretchEdge {
    StretchRef ref = StretchRef::Design;
    int offset = 0;
    int other = 0;
};

// One table row. The four edges resolve independently of each other, in the order left, top,
// width, height.
struct StretchMove {
    ST layout;
    int id;  // 0: the page itself
    StretchEdge left, top, width, height;
};

// The default edge is Design with offset 0, so the edge keeps the control's design value
// unchanged.
constexpr StretchEdge kKeep{};
// Value has base 0, so the edge is exactly the given number whatever the view size.
constexpr StretchEdge at(int value) { return {StretchRef::Value, value}; }
constexpr StretchEdge anchor(int offset) { return {StretchRef::Anchor, offset}; }
constexpr StretchEdge half() { return {StretchRef::Half, 0}; }
constexpr StretchEdge view_width(int offset) { return {StretchRef::ViewWidth, offset}; }
constexpr StretchEdge view_height() { return {StretchRef::ViewHeight, 0}; }
constexpr StretchEdge design(int offset) { return {StretchRef::Design, offset}; }

// Controls that only move down with the anchor.
constexpr StretchMove down(ST layout, int id, int offset) { return {layout, id, kKeep, anchor(offset), kKeep, kKeep}; }

// Rows are grouped by layout, and their order is the order of both returned lists. As an example,
// Bode at h = 400 gives B = 315 and G = 157, so 9009 is 157 high, 9010 starts at 157, group box
// 9116 starts at 315 and control 9120 moves to 330.
const StretchMove kStretchMoves[] = {
    // Auto Tune, Control Loop, Static Friction: the separator lines span the view.
    {ST::Separators, 9026, kKeep, kKeep, {StretchRef::ViewMargins, 0, 9026}, kKeep},
    {ST::Separators, 9027, kKeep, kKeep, {StretchRef::ViewMargins, 0, 9026}, kKeep},
    // Bode: B = h - 85, G = B / 2.
    {ST::Bode, 0, at(0), at(0), view_width(0), view_height()},
    {ST::Bode, 9009, at(0), at(0), view_width(0), half()},
    {ST::Bode, 9010, at(0), half(), view_width(0), half()},
    // The group box keeps its design height, so that it ends within the view; the separator
    // in it ends 5 pixels above its bottom edge.
    {ST::Bode, 9116, at(5), anchor(0), view_width(-10), kKeep},
    {ST::Bode, 9026, kKeep, anchor(10), kKeep, {StretchRef::DesignOf, -15, 9116}},
    down(ST::Bode, 9120, 15),
    down(ST::Bode, 9119, 20), down(ST::Bode, 9121, 20),
    down(ST::Bode, 9125, 25), down(ST::Bode, 9122, 25), down(ST::Bode, 9117, 25), down(ST::Bode, 9127, 25),
    down(ST::Bode, 9126, 42), down(ST::Bode, 9083, 42), down(ST::Bode, 9084, 42),
    down(ST::Bode, 9124, 45), down(ST::Bode, 9123, 45), down(ST::Bode, 9118, 45), down(ST::Bode, 9128, 45),
    down(ST::Bode, 9048, 45),
    // Trajectory: T = h / 2 + 20.
    {ST::Trajectory, 0, at(0), at(0), view_width(0), view_height()},
    {ST::Trajectory, 9067, at(0), at(0), view_width(0), anchor(0)},
    {ST::Trajectory, 9097, at(5), anchor(5), view_width(-10), kKeep},
    {ST::Trajectory, 9026, at(12), anchor(171), view_width(-25), kKeep},
    down(ST::Trajectory, 9027, 177),
    {ST::Trajectory, 9068, at(13), anchor(181), kKeep, kKeep},
    down(ST::Trajectory, 9069, 178),
    down(ST::Trajectory, 9061, 20), down(ST::Trajectory, 9071, 25), down(ST::Trajectory, 9072, 25),
    down(ST::Trajectory, 9062, 38), down(ST::Trajectory, 9073, 43), down(ST::Trajectory, 9074, 43),
    down(ST::Trajectory, 9063, 56), down(ST::Trajectory, 9075, 61), down(ST::Trajectory, 9076, 61),
    down(ST::Trajectory, 9064, 74), down(ST::Trajectory, 9077, 79), down(ST::Trajectory, 9078, 79),
    down(ST::Trajectory, 9070, 92), down(ST::Trajectory, 9141, 97), down(ST::Trajectory, 9085, 97),
    down(ST::Trajectory, 9140, 110), down(ST::Trajectory, 9142, 115), down(ST::Trajectory, 9139, 115),
    down(ST::Trajectory, 9065, 128), down(ST::Trajectory, 9081, 133), down(ST::Trajectory, 9082, 133),
    down(ST::Trajectory, 9084, 147), down(ST::Trajectory, 9083, 151),
    // Step Response: S = 3h / 4.
    {ST::StepResponse, 0, at(0), at(0), view_width(0), view_height()},
    {ST::StepResponse, 9011, at(0), at(0), view_width(0), anchor(0)},
    {ST::StepResponse, 9070, at(5), anchor(0), view_width(-10), design(5)},
    {ST::StepResponse, 9026, at(12), anchor(55), design(5), kKeep},
    down(ST::StepResponse, 9085, 15), down(ST::StepResponse, 9049, 15),
    down(ST::StepResponse, 9083, 20), down(ST::StepResponse, 9084, 20), down(ST::StepResponse, 9108, 20),
    down(ST::StepResponse, 9111, 20), down(ST::StepResponse, 9113, 20),
    down(ST::StepResponse, 9050, 33),
    down(ST::StepResponse, 9086, 38), down(ST::StepResponse, 9109, 38), down(ST::StepResponse, 9112, 38),
    down(ST::StepResponse, 9114, 38),
    down(ST::StepResponse, 9117, 56), down(ST::StepResponse, 9119, 56), down(ST::StepResponse, 9118, 56),
    down(ST::StepResponse, 9037, 62),
    down(ST::StepResponse, 9110, 74), down(ST::StepResponse, 9115, 74), down(ST::StepResponse, 9116, 74),
    // What a figure not measured shows in place of its field, on its row.
    down(ST::StepResponse, 9131, 20), down(ST::StepResponse, 9132, 38), down(ST::StepResponse, 9133, 56),
    down(ST::StepResponse, 9134, 74),
};

// Integer division truncates toward zero. With h = 401, Bode gives 316, Trajectory gives 200 + 20
// = 220 and Step Response gives 1203 / 4 = 300. Separators gets 0, since none of its rows uses
// Anchor or Half.
int servo_anchor(ST layout, int h) {
    switch (layout) {
        case ST::Bode: return h - 85;
        case ST::Trajectory: return h / 2 + 20;
        case ST::StepResponse: return 3 * h / 4;
        case ST::Separators: break;
    }
    return 0;
}

}  // namespace

// Skips the page's own row (id 0), so only child controls are listed.
std::vector<int> ServoTuneStretchControls(ServoTuneStretch layout) {
    std::vector<int> ids;
    for (const StretchMove& move : kStretchMoves)
        if (move.layout == layout && move.id != 0) ids.push_back(move.id);
    return ids;
}

std::vector<ServoLayoutPlace> ServoTuneStretchPlaces(ServoTuneStretch layout, int w, int h,
                                                     const std::function<bool(int id, ServoLayoutRect* rect)>& design) {
    const int anchor = servo_anchor(layout, h);
    // Only Bode rows use Half. With B = 315 it is 157, the remainder being dropped.
    const int half = anchor / 2;
    std::vector<ServoLayoutPlace> places;
    for (const StretchMove& move : kStretchMoves) {
        if (move.layout != layout) continue;
        ServoLayoutRect own;
        // The page's row never calls the callback and keeps an all-zero own rectangle, which is
        // why page rows use only fixed and view-sized edges. A control the callback does not know
        // is dropped, so the result can be shorter than ServoTuneStretchControls.
        if (move.id != 0 && !design(move.id, &own)) continue;
        // Kept in the same order as edges, so a Design edge at index i takes the matching design
        // field.
        const int designs[4] = {own.left, own.top, own.width, own.height};
        const StretchEdge* edges[4] = {&move.left, &move.top, &move.width, &move.height};
        int placed[4] = {};
        for (int i = 0; i < 4; ++i) {
            const StretchEdge& e = *edges[i];
            ServoLayoutRect other;
            // The callback is queried only for edges that name another control. A false answer
            // leaves other unused.
            const bool hasOther = e.other != 0 && design(e.other, &other);
            int base = 0;
            switch (e.ref) {
                case StretchRef::Design: base = designs[i]; break;
                case StretchRef::Value: base = 0; break;
                case StretchRef::Anchor: base = anchor; break;
                case StretchRef::Half: base = half; break;
                case StretchRef::ViewWidth: base = w; break;
                case StretchRef::ViewHeight: base = h; break;
                case StretchRef::DesignOf: base = hasOther ? other.height : 0; break;
                case StretchRef::ViewMargins: base = w - 2 * (hasOther ? other.left : 0); break;
            }
            // Example for Trajectory control 9026 at w = 600, h = 400: T = 220, so its left is 12,
            // its top is 220 + 171 = 391, its width is 600 - 25 = 575, and its height keeps the
            // design value.
            placed[i] = base + e.offset;
        }
        places.push_back({move.id, {placed[0], placed[1], placed[2], placed[3]}});
    }
    return places;
}

// Example: h = 400 and a group box 180 high give 220 + 180 + 15 = 415.
int ServoTuneTrajectoryHeight(int h, int groupBoxHeight) { return servo_anchor(ST::Trajectory, h) + groupBoxHeight + 15; }
