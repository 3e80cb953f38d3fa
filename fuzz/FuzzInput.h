#pragma once
// What the fuzz targets share: a failed check ends the run as a crash, and a reader that
// takes a fuzz input as a script of bytes, giving zeros and short reads past its end.

#include "codec/Bytes.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace vt58::fuzz {

inline void require(bool ok)
{
    if (!ok)
        std::abort();
}

class Script {
public:
    Script(const std::uint8_t* data, std::size_t size)
        : m_data(data)
        , m_size(size)
    {
    }
    bool done() const { return m_at >= m_size; }
    std::uint8_t byte() { return m_at < m_size ? m_data[m_at++] : 0; }
    codec::Bytes bytes(std::size_t n)
    {
        n = std::min(n, m_size - m_at);
        codec::Bytes out(m_data + m_at, m_data + m_at + n);
        m_at += n;
        return out;
    }
    std::string text(std::size_t n)
    {
        const codec::Bytes b = bytes(n);
        return std::string(b.begin(), b.end());
    }

private:
    const std::uint8_t* m_data;
    std::size_t m_size;
    std::size_t m_at = 0;
};

} // namespace vt58::fuzz
