/*
 * Assembles the bytes of a GGUF file in memory. The typed add methods encode a value, and one
 * private step appends key, type code and value to a single growing string while counting entries.
 * The header is put in front only when the bytes are asked for, so the version and the declared
 * count may be set before or after the entries.
 */
#include "GgufWriter.h"

#include <cstring>
#include <fstream>

namespace zelk::test {

std::string GgufWriter::u32(std::uint32_t value)
{
    std::string out(4, '\0');
    // Lowest byte first, whatever the host's byte order: 0x01020304 becomes 04 03 02 01.
    for (int i = 0; i < 4; ++i)
        out[i] = static_cast<char>((value >> (8 * i)) & 0xff);
    return out;
}

std::string GgufWriter::u64(std::uint64_t value)
{
    std::string out(8, '\0');
    for (int i = 0; i < 8; ++i)
        out[i] = static_cast<char>((value >> (8 * i)) & 0xff);
    return out;
}

std::string GgufWriter::str(const std::string& value)
{
    // The length counts bytes and no terminator follows: "ab" becomes 02, seven zero bytes, then
    // the two letters.
    return u64(value.size()) + value;
}

GgufWriter& GgufWriter::setVersion(std::uint32_t version)
{
    m_version = version;
    return *this;
}

GgufWriter& GgufWriter::setDeclaredEntryCount(std::uint64_t count)
{
    // The flag keeps a declared count of 0 apart from none declared.
    m_countOverridden = true;
    m_declaredCount = count;
    return *this;
}

GgufWriter& GgufWriter::add(const std::string& key, std::uint32_t type, const std::string& valueBytes)
{
    // Entries stay in call order, and a repeated key is written again, not replaced.
    m_metadata += str(key) + u32(type) + valueBytes;
    ++m_entries;
    return *this;
}

GgufWriter& GgufWriter::addRaw(const std::string& key, std::uint32_t type, const std::string& valueBytes)
{
    return add(key, type, valueBytes);
}

GgufWriter& GgufWriter::addString(const std::string& key, const std::string& value)
{
    return add(key, String, str(value));
}

GgufWriter& GgufWriter::addUInt32(const std::string& key, std::uint32_t value)
{
    return add(key, UInt32, u32(value));
}

GgufWriter& GgufWriter::addFloat32(const std::string& key, float value)
{
    std::uint32_t bits;
    // Copies the bit pattern instead of converting the number: 1.0f is 0x3f800000, written as 00
    // 00 80 3f.
    std::memcpy(&bits, &value, sizeof bits);
    return add(key, Float32, u32(bits));
}

GgufWriter& GgufWriter::addStringArray(const std::string& key, const std::vector<std::string>& values)
{
    // Element type and count come once, in front; the elements carry no type code of their own.
    std::string bytes = u32(String) + u64(values.size());
    for (const auto& value : values)
        bytes += str(value);
    return add(key, Array, bytes);
}

GgufWriter& GgufWriter::addUInt32Array(const std::string& key, const std::vector<std::uint32_t>& values)
{
    std::string bytes = u32(UInt32) + u64(values.size());
    for (auto value : values)
        bytes += u32(value);
    return add(key, Array, bytes);
}

GgufWriter& GgufWriter::addUInt64Array(const std::string& key, const std::vector<std::uint64_t>& values)
{
    std::string bytes = u32(UInt64) + u64(values.size());
    for (auto value : values)
        bytes += u64(value);
    return add(key, Array, bytes);
}

GgufWriter& GgufWriter::addInt32Array(const std::string& key, const std::vector<std::int32_t>& values)
{
    std::string bytes = u32(Int32) + u64(values.size());
    for (auto value : values)
        bytes += u32(static_cast<std::uint32_t>(value));
    return add(key, Array, bytes);
}

std::string GgufWriter::bytes() const
{
    const std::uint64_t tensors = 0;
    return std::string("GGUF") + u32(m_version) + u64(tensors) + u64(m_countOverridden ? m_declaredCount : m_entries)
        + m_metadata;
}

bool GgufWriter::writeTo(const std::string& path) const
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    const std::string data = bytes();
    out.write(data.data(), static_cast<std::streamsize>(data.size()));
    // Closing flushes the buffer, so a late write error still shows in the state returned below.
    out.close();
    return static_cast<bool>(out);
}

} // namespace zelk::test
