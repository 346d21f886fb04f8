#pragma once

// The server's metric history: the store and the thread that fills it.

#include "libvirtclient/client_interface.h"
#include "server/metrics/metrics_store.h"
#include "server/metrics/sampler.h"

namespace tovik::server::metrics {

class Metrics {
 public:
  Metrics(libvirtclient::ClientInterface& client, SamplerOptions options)
      : sampler_(client, store_, std::move(options)) {}

  MetricsStore& store() { return store_; }
  const MetricsStore& store() const { return store_; }
  Sampler& sampler() { return sampler_; }
  const Sampler& sampler() const { return sampler_; }

 private:
  MetricsStore store_;  // outlives the sampler, which writes into it
  Sampler sampler_;
};

}  // namespace tovik::server::metrics
