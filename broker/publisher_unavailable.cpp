// The publisher of a build without the MQTT client library: it cannot be made, and says why,
// so that a broker named in the settings or on the command line is refused, never ignored.
#include <stdexcept>

#include "broker/publisher.h"

namespace ionlog::broker {

bool PublishingAvailable() {
  return false;
}

Publisher::Publisher(PublisherOptions options, Log log)
    : options_(std::move(options)), log_(std::move(log)) {
  throw std::invalid_argument(kPublishingUnavailable);
}

Publisher::~Publisher() = default;

void Publisher::UseSpool(const std::filesystem::path&) {}

void Publisher::Publish(const std::string&) {
  throw std::logic_error(kPublishingUnavailable);
}

std::optional<std::string> Publisher::Refusal() const {
  return std::string(kPublishingUnavailable);
}

bool Publisher::Connected() const {
  return false;
}

std::size_t Publisher::PendingCount() const {
  return 0;
}

void Publisher::Stop(std::chrono::milliseconds) {}

}  // namespace ionlog::broker
