#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zelk::test {

// Builds the bytes of a GGUF file: header and metadata, then no tensors. Values are written
// exactly as given (strings are bytes, valid UTF-8 or not), so tests can also make files that
// a reader must refuse.
class GgufWriter {
public:
    // GGUF value type codes.
    enum Type : std::uint32_t {
        UInt8 = 0, Int8 = 1, UInt16 = 2, Int16 = 3, UInt32 = 4, Int32 = 5, Float32 = 6, Bool = 7,
        String = 8, Array = 9, UInt64 = 10, Int64 = 11, Float64 = 12,
    };

    GgufWriter& setVersion(std::uint32_t version);
    // Overrides the entry count written in the header (normally the number of entries added).
    GgufWriter& setDeclaredEntryCount(std::uint64_t count);

    GgufWriter& addString(const std::string& key, const std::string& value);
    GgufWriter& addUInt32(const std::string& key, std::uint32_t value);
    GgufWriter& addFloat32(const std::string& key, float value);
    GgufWriter& addStringArray(const std::string& key, const std::vector<std::string>& values);
    GgufWriter& addUInt32Array(const std::string& key, const std::vector<std::uint32_t>& values);
    GgufWriter& addUInt64Array(const std::string& key, const std::vector<std::uint64_t>& values);
    GgufWriter& addInt32Array(const std::string& key, const std::vector<std::int32_t>& values);
    // An entry of any type code whose value bytes follow as given.
    GgufWriter& addRaw(const std::string& key, std::uint32_t type, const std::string& valueBytes);

    std::string bytes() const;
    // Writes bytes() to `path`; false when the file cannot be written.
    bool writeTo(const std::string& path) const;

    // Little-endian encodings, for building raw values.
    static std::string u32(std::uint32_t value);
    static std::string u64(std::uint64_t value);
    static std::string str(const std::string& value);

private:
    GgufWriter& add(const std::string& key, std::uint32_t type, const std::string& valueBytes);

    std::uint32_t m_version = 3;
    std::uint64_t m_entries = 0;
    bool m_countOverridden = false;
    std::uint64_t m_declaredCount = 0;
    std::string m_metadata;
};

} // namespace zelk::test
