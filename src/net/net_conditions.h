#pragma once
// The network conditioner's settings: extra one-way delay, its jitter and a share of datagrams
// dropped, applied to everything a peer sends and receives (a developer plays a bad link on one
// machine). The UDP transport applies them to its datagrams; the loopback network maps them onto
// its link settings.

#include "net/loopback_transport.h"

namespace net {

struct NetConditions {
  double latencyMs = 0.0;  // added to every datagram, each direction
  double jitterMs = 0.0;   // plus uniform(0, jitter)
  double lossPct = 0.0;    // 0..100, each direction
  uint64_t seed = 0;       // of the conditioner's own random source

  bool Active() const { return latencyMs > 0.0 || jitterMs > 0.0 || lossPct > 0.0; }
  LinkSettings ToLinkSettings() const {
    LinkSettings link;
    link.latency = latencyMs / 1000.0;
    link.jitter = jitterMs / 1000.0;
    link.loss = lossPct / 100.0;
    return link;
  }
};

}  // namespace net
