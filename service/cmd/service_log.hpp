#pragma once
// The service log: one writer behind a mutex, every line prefixed with the local date and time.
#include <ctime>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

namespace velmo::cmd {

class Logger {
 public:
  // Receives one finished line, line break included.
  using Writer = std::function<void(std::string_view line)>;

  Logger();  // standard error
  explicit Logger(Writer writer);

  void setWriter(Writer writer);
  void print(std::string_view message);

 private:
  std::mutex _mutex;
  Writer _writer;
};

[[nodiscard]] Logger::Writer standardErrorWriter();

// "YYYY/MM/DD hh:mm:ss " + message + "\n"
[[nodiscard]] std::string formatLogLine(const std::tm& localTime, std::string_view message);

// The largest "service.log" that is kept at service start; a bigger one is started afresh.
inline constexpr std::uintmax_t kLogSizeLimit = 1048576;
inline constexpr std::string_view kLogFileName = "service.log";

// Points `logger` at "service.log" in `dir`. Any failure leaves the logger where it was, because a service
// without its log file still has to run.
void setupLog(Logger& logger, const std::filesystem::path& dir);

}  // namespace velmo::cmd
