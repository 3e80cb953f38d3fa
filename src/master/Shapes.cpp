#include "master/Shapes.h"

#include <algorithm>
#include <utility>

namespace vt58::master {

namespace {
using Pair = std::pair<const Field*, const Field*>;

const Field* fieldAt(std::uint16_t reg)
{
    for (const auto& f : device::registerTable())
        if (f.reg == reg)
            return &f;
    return nullptr;
}

std::vector<Pair> pairsOf(std::span<const device::FieldId> firsts)
{
    std::vector<Pair> pairs;
    for (auto id : firsts) {
        const auto reg = device::field(id).reg;
        const Field* a = fieldAt(reg);
        const Field* b = fieldAt(static_cast<std::uint16_t>(reg + 1));
        if (a && b)
            pairs.emplace_back(a, b);
    }
    return pairs;
}

std::vector<Shape> shapes(const std::vector<const Field*>& wanted, const std::vector<Pair>& pairs)
{
    std::vector<Shape> out;
    std::vector<const Field*> done;
    auto isDone = [&](const Field* f) { return std::find(done.begin(), done.end(), f) != done.end(); };
    auto isWanted = [&](const Field* f) { return std::find(wanted.begin(), wanted.end(), f) != wanted.end(); };
    for (const Field* f : wanted) {
        if (isDone(f))
            continue;
        Shape s { { f } };
        for (const auto& [a, b] : pairs) {
            const Field* other = f == a ? b : f == b ? a : nullptr;
            if (other && isWanted(other) && !isDone(other)) {
                s.fields = { a, b };
                break;
            }
        }
        done.insert(done.end(), s.fields.begin(), s.fields.end());
        out.push_back(std::move(s));
    }
    return out;
}
} // namespace

std::vector<Shape> readShapes(const std::vector<const Field*>& wanted)
{
    return shapes(wanted, pairsOf(device::ReadTogether));
}

std::vector<Block> readBlocks(const std::vector<const Field*>& wanted)
{
    // A register read along costs two bytes on the wire; a request of its own costs its frame,
    // the line's silences and the module's turnaround, some ten registers' worth.
    constexpr int MaxGap = 8;
    constexpr int MaxCount = 125;
    std::vector<const Field*> byRegister = wanted;
    std::sort(byRegister.begin(), byRegister.end(), [](const Field* a, const Field* b) { return a->reg < b->reg; });
    byRegister.erase(std::unique(byRegister.begin(), byRegister.end()), byRegister.end());
    std::vector<Block> out;
    for (const Field* f : byRegister) {
        if (!out.empty()) {
            Block& b = out.back();
            const int last = b.first + b.count - 1;
            if (f->reg - last <= MaxGap && f->reg - b.first < MaxCount) {
                b.count = static_cast<std::uint16_t>(f->reg - b.first + 1);
                b.fields.push_back(f);
                continue;
            }
        }
        out.push_back({ f->reg, 1, { f } });
    }
    return out;
}

std::vector<Shape> writeShapes(const std::vector<const Field*>& wanted)
{
    return shapes(wanted, pairsOf(device::WrittenTogether));
}

} // namespace vt58::master
