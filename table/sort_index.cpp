#include "table/sort_index.h"

#include <atomic>
#include <exception>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include "text/collation.h"

namespace zds::table_detail {

// A stable ascending sort by key: least significant digit first, one byte per pass; a pass whose
// byte is the same in every key is skipped.
void SortByKey(SortEntry* a, std::size_t n, std::vector<SortEntry>& tmp) {
    if (n < 64) {
        std::stable_sort(a, a + n, [](const SortEntry& x, const SortEntry& y) { return x.key < y.key; });
        return;
    }
    std::vector<std::uint32_t> count(8 * 256, 0);
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint64_t k = a[i].key;
        for (int d = 0; d < 8; ++d) ++count[static_cast<std::size_t>(d * 256 + ((k >> (8 * d)) & 255))];
    }
    if (tmp.size() < n) tmp.resize(n);
    SortEntry* src = a;
    SortEntry* dst = tmp.data();
    for (int d = 0; d < 8; ++d) {
        std::uint32_t* c = &count[static_cast<std::size_t>(d * 256)];
        if (c[(a[0].key >> (8 * d)) & 255] == n) continue;
        std::uint32_t sum = 0;
        for (int b = 0; b < 256; ++b) {
            const std::uint32_t here = c[b];
            c[b] = sum;
            sum += here;
        }
        for (std::size_t i = 0; i < n; ++i) dst[c[(src[i].key >> (8 * d)) & 255]++] = src[i];
        std::swap(src, dst);
    }
    if (src != a) std::copy(src, src + n, a);
}

namespace {

// The collation keys of a list of texts, each followed by the text itself, so that texts the collation
// finds equal order by code point: byte strings whose order is the order of text values. Made once per
// sort; with many texts, on as many threads as the machine has (two at most). `progress` counts
// texts and is called on the calling thread only.
class CollationKeys {
  public:
    CollationKeys(const std::vector<std::string_view>& texts, Progress& progress) : at_(texts.size()) {
        if (!MakeAsciiKeys(texts, progress)) MakeKeys(texts, progress);
    }
    std::string_view operator()(std::uint32_t i) const {
        const Span& s = at_[i];
        return std::string_view(keys_).substr(s.begin, s.size);
    }

  private:
    struct Span {
        std::size_t begin = 0;
        std::size_t size = 0;
    };

    // Texts that are all ASCII take the fast keys; false when one is not.
    bool MakeAsciiKeys(const std::vector<std::string_view>& texts, Progress& progress) {
        for (std::size_t i = 0; i < texts.size(); ++i) {
            if ((i & 1023) == 0) progress.Step(i);
            const std::size_t begin = keys_.size();
            if (!text::AppendAsciiSortKey(texts[i], keys_)) {
                keys_ = {};
                return false;
            }
            keys_.append(texts[i]);
            at_[i] = {begin, keys_.size() - begin};
            if (i == 1024) keys_.reserve(keys_.size() / 1024 * texts.size() * 9 / 8 + 4096);
        }
        return true;
    }

    void MakeKeys(const std::vector<std::string_view>& texts, Progress& progress) {
        const std::size_t n = texts.size();
        const std::size_t threads =
            n < 20000 ? 1 : std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, 2);
        std::vector<std::string> parts(threads);
        const auto make = [&](std::size_t part, Progress* report, const std::atomic<bool>& stop) {
            text::Collator collator;
            std::string& keys = parts[part];
            const std::size_t from = n * part / threads;
            const std::size_t to = n * (part + 1) / threads;
            for (std::size_t i = from; i < to; ++i) {
                if ((i & 1023) == 0) {
                    if (report) report->Step((i - from) * threads);
                    if (stop.load(std::memory_order_relaxed)) return;
                }
                const std::size_t begin = keys.size();
                collator.AppendSortKey(texts[i], keys);
                keys.append(texts[i]);
                at_[i] = {begin, keys.size() - begin};
                if (i - from == 1024) {
                    // Room for the rest as long as the first keys were, a little more.
                    keys.reserve(keys.size() / 1024 * (to - from) * 9 / 8 + 4096);
                }
            }
        };
        std::atomic<bool> stop{false};
        std::vector<std::thread> helpers;
        std::exception_ptr failed[2];
        std::size_t started = 1;  // parts with a thread of their own; part 0 is this thread's
        for (std::size_t part = 1; part < threads; ++part) {
            try {
                helpers.emplace_back([&, part] {
                    try {
                        make(part, nullptr, stop);
                    } catch (...) {
                        failed[part] = std::current_exception();
                    }
                });
                ++started;
            } catch (const std::system_error&) {
                break;  // no thread to be had: this thread makes the rest
            }
        }
        try {
            make(0, &progress, stop);
            for (std::size_t part = started; part < threads; ++part) make(part, &progress, stop);
        } catch (...) {
            failed[0] = std::current_exception();
            stop = true;
        }
        for (std::thread& t : helpers) t.join();
        for (const std::exception_ptr& e : failed) {
            if (e) std::rethrow_exception(e);
        }
        // One arena: the parts after the first move by the sizes before them.
        std::size_t total = 0;
        for (const std::string& part : parts) total += part.size();
        keys_ = std::move(parts[0]);
        keys_.reserve(total);
        for (std::size_t part = 1; part < threads; ++part) {
            const std::size_t shift = keys_.size();
            keys_.append(parts[part]);
            parts[part] = {};
            for (std::size_t i = n * part / threads; i < n * (part + 1) / threads; ++i) at_[i].begin += shift;
        }
    }

    std::string keys_;
    std::vector<Span> at_;
};

}  // namespace

// Ranks the texts by the order of text values: equal texts share a rank, ranks count up from 0 without
// gaps. A column often holds few distinct texts among many records (names, cities): then each distinct
// text is keyed and sorted once.
std::vector<std::uint32_t> TextRanks(const std::vector<std::string_view>& texts, Progress& progress) {
    const std::size_t n = texts.size();
    // Sample the first texts to choose: key every text, or the distinct ones.
    std::unordered_set<std::string_view> sample;
    const std::size_t probe = std::min<std::size_t>(n, 4096);
    for (std::size_t i = 0; i < probe; ++i) sample.insert(texts[i]);
    const bool distinctOnly = sample.size() * 2 < probe;
    sample = {};

    std::vector<std::uint32_t> ids;  // distinctOnly: the distinct text of each text
    std::vector<std::string_view> distinct;
    if (distinctOnly) {
        std::unordered_map<std::string_view, std::uint32_t> seen;
        ids.resize(n);
        for (std::size_t i = 0; i < n; ++i) {
            const auto [it, added] = seen.try_emplace(texts[i], static_cast<std::uint32_t>(distinct.size()));
            if (added) distinct.push_back(texts[i]);
            ids[i] = it->second;
        }
    }
    const std::vector<std::string_view>& keyed = distinctOnly ? distinct : texts;
    const CollationKeys keys(keyed, progress);
    std::vector<SortEntry> order(keyed.size());
    for (std::size_t i = 0; i < keyed.size(); ++i)
        order[i] = {StringKey(keys(static_cast<std::uint32_t>(i))), static_cast<std::uint32_t>(i)};
    std::vector<SortEntry> tmp;
    SortByKey(order.data(), order.size(), tmp);
    SortTies(keys, order.data(), order.size(), 0, 0, tmp);
    std::vector<std::uint32_t> rank(keyed.size());
    std::uint32_t r = 0;
    for (std::size_t i = 0; i < order.size(); ++i) {
        // Entries whose last sorted keys differ hold different texts; equal keys need the texts.
        if (i > 0 && (order[i].key != order[i - 1].key || keys(order[i].rec) != keys(order[i - 1].rec))) ++r;
        rank[order[i].rec] = r;
    }
    if (!distinctOnly) return rank;
    for (std::uint32_t& id : ids) id = rank[id];
    return ids;
}

std::vector<std::uint32_t> SortRecords(const Column& c, const std::vector<std::uint32_t>& natural, bool desc,
                                       const ProgressFn& progressFn) {
    const std::uint64_t flip = desc ? ~std::uint64_t{0} : 0;
    Progress progress(progressFn, natural.size(), 1u << 16);
    progress.Report(0);
    std::vector<SortEntry> entries;
    std::vector<std::uint32_t> nullRecs;
    entries.reserve(natural.size());
    for (std::uint32_t r : natural) {
        if (c.IsNull(r))
            nullRecs.push_back(r);
        else
            entries.push_back({0, r});
    }
    std::vector<SortEntry> tmp;
    if (c.type == ftString) {
        // Texts sort by their ranks among the column's texts.
        std::vector<std::string_view> texts;
        texts.reserve(entries.size());
        for (const SortEntry& e : entries) texts.push_back(c.Str(e.rec));
        const std::vector<std::uint32_t> ranks = TextRanks(texts, progress);
        texts = {};
        for (std::size_t i = 0; i < entries.size(); ++i) entries[i].key = ranks[i] ^ flip;
        SortByKey(entries.data(), entries.size(), tmp);
    } else {
        for (SortEntry& e : entries) {
            const std::uint32_t r = e.rec;
            std::uint64_t k = 0;
            switch (c.type) {
                case ftFloat:
                    k = FloatKey(c.Float(r));
                    break;
                case ftBoolean:
                    k = c.Bool(r) ? 1 : 0;
                    break;
                default:
                    k = static_cast<std::uint32_t>(c.Int(r)) ^ 0x80000000u;
                    break;
            }
            e.key = k ^ flip;
        }
        SortByKey(entries.data(), entries.size(), tmp);
    }
    progress.Report(natural.size());
    std::vector<std::uint32_t> out;
    out.reserve(natural.size());
    if (!desc) out.insert(out.end(), nullRecs.begin(), nullRecs.end());
    for (const SortEntry& e : entries) out.push_back(e.rec);
    if (desc) out.insert(out.end(), nullRecs.begin(), nullRecs.end());
    return out;
}

}  // namespace zds::table_detail
