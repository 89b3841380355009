// Values read back from what the command wrote (a worker's report, a batch's
// record), which anyone may have changed since: a number is taken only as
// the integer type it must be and within its range, a value only of the flat
// shape the command writes, so no read converts out of range or recurses
// through a depth that the file chose.
#ifndef VEXIL_DUMP_RECORDVALUES_H
#define VEXIL_DUMP_RECORDVALUES_H

#include <cstdint>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

namespace vexildump {

// A size or count: an integer from 0 to the largest uintmax_t; written with
// a point or an exponent (1e30) it is none.
inline std::optional<std::uintmax_t> CountOf(const nlohmann::json& value)
{
   if (value.is_number_unsigned()) return value.get<std::uintmax_t>();
   if (value.is_number_integer() && value.get<std::int64_t>() >= 0) return value.get<std::uintmax_t>();
   return std::nullopt;
}

// A signed integer within 64 bits.
inline std::optional<std::int64_t> SignedOf(const nlohmann::json& value)
{
   if (value.is_number_unsigned()) {
      const std::uint64_t unsigned_ = value.get<std::uint64_t>();
      if (unsigned_ > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
      return static_cast<std::int64_t>(unsigned_);
   }
   if (value.is_number_integer()) return value.get<std::int64_t>();
   return std::nullopt;
}

// object[key] as a count; throws std::invalid_argument naming key when it is absent or none.
inline std::uintmax_t RequiredCount(const nlohmann::json& object, const char* key)
{
   const auto found = object.find(key);
   if (found == object.end()) throw std::invalid_argument(std::string("no member ") + key);
   const std::optional<std::uintmax_t> count = CountOf(*found);
   if (!count) throw std::invalid_argument(std::string(key) + " is not a size: " + found->type_name());
   return *count;
}

// An object whose members are numbers (or null, where nullAllowed), as run
// numbers and content counts are written: nothing nested.
inline bool IsFlatNumbers(const nlohmann::json& value, bool nullAllowed)
{
   if (!value.is_object()) return false;
   for (const auto& member : value)
      if (!member.is_number() && !(nullAllowed && member.is_null())) return false;
   return true;
}

// A name of a record (KEY of "input", "name", "file"), in full: from
// KEY_hex, two lower-case hexadecimal digits a byte, where the name is no
// UTF-8. Throws std::invalid_argument for a KEY_hex that is no such spelling.
inline std::string GetName(const nlohmann::json& record, const std::string& key)
{
   const auto hex = record.find(key + "_hex");
   if (hex == record.end()) return record.at(key).get<std::string>();
   const std::string& digits = hex->get_ref<const std::string&>();
   if (digits.size() % 2 || digits.find_first_not_of("0123456789abcdef") != std::string::npos)
      throw std::invalid_argument(key + "_hex is not hexadecimal");
   std::string bytes;
   for (std::size_t i = 0; i < digits.size(); i += 2)
      bytes += static_cast<char>(std::stoi(digits.substr(i, 2), nullptr, 16));
   return bytes;
}

} // namespace vexildump

#endif
