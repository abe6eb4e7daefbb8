/*
 * Reads and patches raw table files as byte strings, so tests can inspect or spoil header and
 * record bytes; values of more than one byte are little-endian.
 */
#pragma once

#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace ionlog::table::test {

inline std::string ReadBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void WriteBytes(const std::filesystem::path& path, const std::string& bytes) {
  // Truncates first, so the file holds exactly these bytes.
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// The cast through unsigned char keeps bytes above 0x7F from turning negative; at() throws past
// the end.
inline unsigned Byte(const std::string& bytes, std::size_t at) {
  return static_cast<unsigned char>(bytes.at(at));
}

// Low byte first: 0x34 then 0x12 gives 0x1234.
inline unsigned Word(const std::string& bytes, std::size_t at) {
  return Byte(bytes, at) | Byte(bytes, at + 1) << 8;
}

inline unsigned Dword(const std::string& bytes, std::size_t at) {
  return Word(bytes, at) | Word(bytes, at + 2) << 16;
}

inline void PutByte(std::string& bytes, std::size_t at, unsigned value) {
  bytes.at(at) = static_cast<char>(value & 0xFF);
}

inline void PutWord(std::string& bytes, std::size_t at, unsigned value) {
  PutByte(bytes, at, value);
  PutByte(bytes, at + 1, value >> 8);
}

// The header date bytes 1-3 a write today gives.
inline std::string TodayStamp() {
  // tm_year counts from 1900, so the year 2024 gives the byte 124; tm_mon starts at zero, hence
  // the +1.
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  return {static_cast<char>(local.tm_year), static_cast<char>(local.tm_mon + 1),
          static_cast<char>(local.tm_mday)};
}

}  // namespace ionlog::table::test
