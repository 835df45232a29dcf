#pragma once

#include <filesystem>
#include <functional>
#include <stop_token>
#include <string>
#include <vector>

#include "models/hub_cache.hpp"
#include "platform/failure.hpp"
#include "platform/net/http_client.hpp"

namespace vozeraz {

// A model that cannot be had: its description says why (offline, the hub's answer, the network,
// the disk) and what to do, for the ERROR line.
class ModelUnavailable : public Failure {
 public:
  using Failure::Failure;
};

// How the hub is reached, as the hub's own client reads it from the environment: HF_ENDPOINT
// (default https://huggingface.co), HF_HUB_OFFLINE, HF_HUB_ETAG_TIMEOUT (a file's metadata) and
// HF_HUB_DOWNLOAD_TIMEOUT (a stalled download), in seconds.
struct HubSettings {
  std::string endpoint = "https://huggingface.co";
  bool offline = false;
  HttpClient::Timeouts metadata{10, 10};
  HttpClient::Timeouts download{10, 10};

  static HubSettings fromEnvironment();
};

// The snapshot folder of `repository` at its main branch holding every one of `files`: the
// cache's, when it has them all; else downloaded into the cache, the files it lacks only, over
// HTTPS from settings.endpoint, as the hub's client lays them out. Each file goes to
// blobs/ETAG.incomplete first (a download cut off resumes from there), is checked against the
// size the hub gives and, for the large files the hub names by their SHA-256, that hash, and is
// renamed into place only when whole: no file that looks complete is ever a part. Two processes
// fetching the same model take turns (a lock in its folder): the second finds the files there.
// `progress` gets a line of text now and then; `downloading`, when given, is called once before
// the first request to the hub (never when the cache holds the model, nor offline). Throws
// ModelUnavailable. One thread.
std::filesystem::path fetchModel(const HubCache& cache, const std::string& repository,
                                 const std::vector<std::string>& files, const HubSettings& settings,
                                 const std::function<void(const std::string&)>& progress,
                                 const std::stop_token& stop = {}, const std::function<void()>& downloading = {});

}  // namespace vozeraz
