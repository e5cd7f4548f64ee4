#pragma once
// Label vocabularies of the student model: its ten answer buckets and their
// redaction types, and the crosswalks that bring annotations of other kinds
// into those buckets for training and evaluation.
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace engine {

// The redaction type of a model bucket, or nullopt for a name that is not one
// of the ten buckets (exact, case-sensitive).
std::optional<std::string> redact_type(std::string_view bucket);

// The ten bucket names the model answers with, sorted.
const std::vector<std::string>& target_labels();
bool is_target_label(std::string_view bucket);

// The buckets reports list, in order.
const std::vector<std::string>& bucket_order();
// The core buckets: DOB, EMAIL, PHONE, GOV_ID, PERSON, ADDRESS, DIGITAL, FIN_ACCT.
bool is_core_bucket(std::string_view bucket);

// Evaluation bucket of a benchmark label (looked up in lower case), OTHER when unlisted.
std::string bucket(std::string_view label);
// "ORG", "QUASI" or "CORE" for the label's bucket.
std::string scope(std::string_view label);

// A gold entry [start, end, label] or [start, end, bucket, scope, ...] as a
// training target (start, end, bucket), or nullopt when its scope is not CORE
// or its bucket is not a target label.
std::optional<std::tuple<long long, long long, std::string>> gold_to_target(const nlohmann::json& entry);

// The training bucket of a redaction type a larger detector emits, or nullopt.
std::optional<std::string> fourb_type_to_bucket(std::optional<std::string_view> type);

// The training bucket of an AI4Privacy raw label, or nullopt.
std::optional<std::string> ai4_train_bucket(std::optional<std::string_view> label);

}  // namespace engine
