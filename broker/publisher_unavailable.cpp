// The publisher of a build without the MQTT client library: it cannot be made, and says why,
// so that a broker named in the settings or on the command line is refused, never ignored.
#include <stdexcept>

#include "broker/publisher.h"

namespace ionlog::broker {

bool PublishingAvailable() {
  return false;
}

ClientVerdict JudgeClientError(ClientStage, int, int, const std::string&) {
  return {false, kPublishingUnavailable};
}

Publisher::Publisher(PublisherOptions options, Log log)
    : options_(std::move(options)), log_(std::move(log)), replies_(nullptr) {
  throw std::invalid_argument(kPublishingUnavailable);
}

Publisher::~Publisher() = default;

void Publisher::Track(const std::filesystem::path&, table::TableOrigin, std::uint32_t) {}
void Publisher::TrackSeries(const std::filesystem::path&) {}
void Publisher::Republish(const std::filesystem::path&, bool) {}
void Publisher::RowsStored(const std::filesystem::path&, std::uint32_t) {}
void Publisher::BeforePack(const std::filesystem::path&) {}
void Publisher::AfterPack(const std::filesystem::path&, std::uint32_t) {}
void Publisher::PublishMessage(std::string, std::string) {}
std::size_t Publisher::PendingMessages() const {
  return 0;
}

std::optional<std::string> Publisher::Refusal() const {
  return std::string(kPublishingUnavailable);
}

bool Publisher::Connected() const {
  return false;
}

std::string Publisher::State() const {
  return kPublishingUnavailable;
}

std::size_t Publisher::PendingCount() const {
  return 0;
}

std::vector<std::pair<std::filesystem::path, std::size_t>> Publisher::PendingByTable() const {
  return {};
}

std::uint64_t Publisher::MarkBytesWritten() const {
  return 0;
}

void Publisher::Stop(std::chrono::milliseconds) {}

}  // namespace ionlog::broker
