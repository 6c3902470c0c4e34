/*
 * Turns messages into timestamped lines and hands each to a replaceable writer. A Logger begins on
 * standard error, and setupLog later swaps in a writer that appends to a file. The mutex covers
 * both the swap and the call of the writer.
 */
#include "service/cmd/service_log.hpp"

#include <cstdio>
#include <fstream>
#include <memory>
#include <system_error>

#include "service/cmd/local_time.hpp"

namespace velmo::cmd {

Logger::Logger() : _writer(standardErrorWriter()) {}

Logger::Logger(Writer writer) : _writer(std::move(writer)) {}

void Logger::setWriter(Writer writer) {
  std::lock_guard lock(_mutex);
  _writer = std::move(writer);
}

void Logger::print(std::string_view message) {
  // Formatted before locking, so threads wait only for the write itself. A writer must not print
  // to its own logger, as the mutex isn't recursive.
  std::string line = formatLogLine(localTime(std::time(nullptr)), message);
  std::lock_guard lock(_mutex);
  _writer(line);
}

Logger::Writer standardErrorWriter() {
  return [](std::string_view line) {
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
  };
}

std::string formatLogLine(const std::tm& t, std::string_view message) {
  char prefix[64];
  // tm_year counts from 1900 and tm_mon from 0, so 124 and 0 print as 2024/01.
  std::snprintf(prefix, sizeof prefix, "%04d/%02d/%02d %02d:%02d:%02d ", t.tm_year + 1900, t.tm_mon + 1,
                t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec);
  std::string line(prefix);
  line += message;
  line += '\n';
  return line;
}

void setupLog(Logger& logger, const std::filesystem::path& dir) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return;
  const auto path = dir / kLogFileName;
  const auto size = std::filesystem::file_size(path, ec);
  if (!ec && size > kLogSizeLimit) std::filesystem::remove(path, ec);

  auto file = std::make_shared<std::ofstream>(path, std::ios::out | std::ios::app | std::ios::binary);
  if (!*file) return;
  // std::function needs a copyable callable and a stream can't be copied, hence the shared
  // pointer.
  logger.setWriter([file](std::string_view line) {
    file->write(line.data(), static_cast<std::streamsize>(line.size()));
    file->flush();
  });
}

}  // namespace velmo::cmd
