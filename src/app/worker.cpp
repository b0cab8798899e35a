#include "app/worker.h"

#include <cstdlib>
#include <cstring>

#include "app/ceilings.h"
#include "app/game_running.h"
#include "app/host.h"
#include "app/issued.h"
#include "app/release_manifest.h"
#include "app/self_update.h"
#include "app/settings.h"
#include "app/test_hooks.h"
#include "engine/engine.h"
#include "json/json.h"
#include "kit/buf.h"
#include "kit/file.h"
#include "kit/log.h"
#include "kit/mem.h"
#include "kit/path.h"
#include "kit/workers.h"
#include "release/channel.h"
#include "release/manifest.h"
#include "release/store.h"
#include "transfer/download.h"
#include "transfer/http.h"
#include "model/screen_model.h"

namespace {

const char channel_subject[] = "thông tin cập nhật";
const uint64_t free_space_margin = 536870912;  // 512 MiB beside what the pass writes
const double gib = 1073741824.0;
const double mib = 1048576.0;
const uint32_t lock_poll_ms = 200;

// Everything a full pass holds; the destructor releases it on every way out.
struct pass_state {
  const char* install = nullptr;  // settings.install_dir (may be null)
  byte_buf channel_bytes = {};
  channel_info channel = {};
  bool have_channel = false;
  manifest m = {};
  bool have_manifest = false;
  chunk_store store = {};
  bool store_open = false;
  install_plan plan = {};
  char* manifest_path = nullptr;
  char* sig_path = nullptr;
  char* cache_dir = nullptr;
  char* folder_in_way = nullptr;   // set by the engine with engine_folder_in_way
  file_handle* install_lock = nullptr;   // held for the whole local phase

  ~pass_state() {
    free(folder_in_way);
    file_close(install_lock);
    buf_free(&channel_bytes);
    if (have_channel) channel_free(&channel);
    if (have_manifest) manifest_free(&m);
    close_store();
    plan_free(&plan);
    free(manifest_path);
    free(sig_path);
    free(cache_dir);
  }
  void close_store() {
    if (store_open) store_close(&store);
    store_open = false;
  }
};

// Fetches a document's ".sig" and checks it over the bytes with the public key in force.
bool signature_valid(const char* url, const byte_buf* bytes) {
  char* sig_url = must_printf("%s.sig", url);
  byte_buf sig = {};
  bool ok = fetch_url(sig_url, signature_ceiling, &sig) == 0 &&
            verify_signature(bytes->data, (size_t)bytes->len, sig.data, (size_t)sig.len, settings.pubkey);
  buf_free(&sig);
  free(sig_url);
  return ok;
}

bool fetch_channel(pass_state* p) {
  if (fetch_url(settings.channel_url, channel_ceiling, &p->channel_bytes) == 0) return true;
  set_status(screen_error, "Không tải được %s\n%s", channel_subject, settings.channel_url);
  return false;
}

// Up to three attempts, each with a fresh copy of the document. A replayed older channel (stale)
// is refused as one whose signature fails.
bool verify_channel(pass_state* p) {
  for (int attempt = 1;; attempt++) {
    bool signed_ok = signature_valid(settings.channel_url, &p->channel_bytes);
    if (signed_ok && !channel_stale(settings.channel_url, &p->channel_bytes, p->install)) return true;
    if (attempt == 3) {
      set_status(screen_error, "Chữ ký của %s không hợp lệ. Hãy liên hệ ban quản trị.", channel_subject);
      return false;
    }
    if (signed_ok) {
      log_msg("channel %s refused as stale (attempt %d), fetching again", settings.channel_url, attempt);
    } else {
      log_msg("signature of %s does not match (attempt %d), fetching again", settings.channel_url, attempt);
    }
    sleep_ms(hooks.signature_wait_ms);
    if (!fetch_channel(p)) return false;
  }
}

bool parse_channel(pass_state* p) {
  if (channel_parse(p->channel_bytes.data, (size_t)p->channel_bytes.len, &p->channel) == 0) {
    p->have_channel = true;
    // The release name becomes a file name in the work folder: nothing else may pass.
    if (release_name_plain(p->channel.current.client)) return true;
    log_msg("channel: release name %s is not a plain file name", p->channel.current.client);
  }
  set_status(screen_error, "Thông tin cập nhật không đọc được.");
  return false;
}

// A failure leaves the news as they were and is not reported. The news is not signed and its links
// are opened in the browser: it never falls back from https to http.
void fetch_news(const channel_info* c) {
  if (!c->news) return;
  byte_buf body = {};
  if (fetch_whole(c->news, news_ceiling, &body) == 0) {
    json_node* root = json_parse((const char*)body.data, (size_t)body.len);
    if (root) set_news(json_member(root, "items"));
    json_free(root);
  }
  buf_free(&body);
}

// One launcher per install folder: two at once would share the ".zrqnew" names, the journal and
// the cache. The second waits a little (the first may be ending its pass), then gives way.
bool lock_install(pass_state* p) {
  char* folder = path_join(p->install, ".zrq");
  char* path = path_join(folder, "launcher.lock");
  make_dirs(folder);
  bool locked = true;
  for (uint32_t waited = 0;; waited += lock_poll_ms) {
    file_lock_result r = file_lock(path, &p->install_lock);
    if (r == lock_taken) break;
    if (r == lock_unavailable) {
      // A folder that cannot hold a lock file (a read-only share) is still updated, as before.
      log_msg("cannot lock %s (%s), going on without", path, win32_error_text());
      break;
    }
    if (waited == 0) log_msg("install folder %s is being updated by another launcher, waiting", p->install);
    if (waited >= hooks.lock_wait_ms) {
      set_status(screen_error,
                 "Một launcher khác đang cập nhật game trong thư mục này. Hãy đợi launcher đó xong rồi bấm Thử lại.");
      locked = false;
      break;
    }
    sleep_ms(lock_poll_ms);
  }
  free(path);
  free(folder);
  return locked;
}

bool load_manifest(pass_state* p) {
  char* folder = must_printf("%s/.zrq/manifests", p->install);
  make_dirs(folder);
  p->manifest_path = must_printf("%s/%s.manifest", folder, p->channel.current.client);
  p->sig_path = must_printf("%s.sig", p->manifest_path);
  free(folder);
  int rc = obtain_manifest(&p->channel, p->manifest_path, p->sig_path, settings.pubkey, &p->m);
  if (rc == manifest_ok) {
    p->have_manifest = true;
  } else if (rc == manifest_bad_signature) {
    set_status(screen_error, "Dữ liệu phiên bản có chữ ký không hợp lệ.");
  } else if (rc == manifest_damaged) {
    set_status(screen_error, "Dữ liệu phiên bản bị hỏng, hãy thử lại.");
  } else {
    set_status(screen_error, "Không tải được dữ liệu phiên bản %s.", p->channel.current.client);
  }
  return rc == manifest_ok;
}

void log_cache_held(void* folder) {
  log_msg("cache %s: a file in it is held by another program; waiting up to %u s", (const char*)folder,
          file_patience_ms.load() / 1000);
}

void log_cache_removal(const char* folder, const char* why) {
  file_patience patience = {log_cache_held, (void*)folder};
  log_msg("cache %s %s%s", folder, remove_tree_patiently(folder, &patience) ? "removed" : "could not be removed",
          why);
}

bool open_store(pass_state* p) {
  p->cache_dir = must_printf("%s/.zrq/cache", p->install);
  int rc = store_open(&p->store, p->cache_dir);
  if (rc == 2) {
    // A torn index record (crash or power loss while appending) would refuse every later pass:
    // the cache only saves downloads, so start a new one.
    log_cache_removal(p->cache_dir, " (its index is damaged)");
    rc = store_open(&p->store, p->cache_dir);
  }
  if (rc != 0) {
    set_status(screen_error, "Không tạo được thư mục tạm trong %s", p->install);
    return false;
  }
  p->store_open = true;
  return true;
}

// A folder with content where a release file goes: the player must move it; nothing else helps.
void show_folder_in_way(const pass_state* p) {
  set_status(screen_error,
             "Thư mục %s/%s nằm đúng chỗ một tệp của game và có dữ liệu bên trong. Hãy chuyển hoặc xóa thư mục "
             "đó rồi bấm Thử lại.",
             p->install, p->folder_in_way ? p->folder_in_way : "?");
}

bool run_plan(pass_state* p, const engine_opts* opts) {
  int rc = engine_plan(p->install, &p->m, opts, &p->store, &p->plan);
  if (rc == 0) return true;
  p->close_store();
  if (rc == engine_folder_in_way) {
    show_folder_in_way(p);
  } else if (rc == engine_cancelled) {
    set_status(screen_error, "Đã hủy.");
  } else {
    set_status(screen_error, "Không kiểm tra được dữ liệu game (mã %d).", rc);
  }
  return false;
}

// Room for the new files beside the old ones until the commit: downloaded chunks go straight
// into them, so the download needs no room of its own.
bool check_free_space(pass_state* p) {
  if (p->plan.rebuild_files == 0) return true;
  uint64_t need = p->plan.rebuild_bytes + free_space_margin;
  uint64_t have = hooks.fake_free_space ? hooks.free_space : free_space(p->install);
  if (have >= need) return true;
  set_status(screen_error,
             "Thiếu dung lượng ổ đĩa: cần %.1f GB, còn trống %.1f GB. Hãy dọn ổ hoặc đổi thư mục cài (Cài đặt).",
             (double)need / gib, (double)have / gib);
  return false;
}

void show_installing(const pass_state* p) {
  // Recording a release whose files are all in place already is too quick to show.
  if (p->plan.rebuild_files > 0 || p->plan.obsolete_files > 0) {
    set_status(screen_installing, "Đang cài đặt bản cập nhật…");
  }
}

// The engine's fetch: the downloader hands every verified chunk to the build as it arrives.
struct fetch_target {
  pass_state* pass;
  chunk_deliver_fn deliver;
  void* target;
  int download_rc;   // what the downloader said, for the screen
};

bool deliver_downloaded(uint32_t index, const uint8_t* comp, const uint8_t* raw, void* context) {
  fetch_target* t = (fetch_target*)context;
  return t->deliver(index, raw, t->target);
}

int fetch_for_engine(const uint32_t* wanted, uint64_t count, chunk_deliver_fn deliver, void* target, void* context) {
  fetch_target* t = (fetch_target*)context;
  pass_state* p = t->pass;
  t->deliver = deliver;
  t->target = target;
  uint64_t bytes = 0;
  for (uint64_t i = 0; i < count; i++) bytes += wanted[i] < p->m.chunk_count ? p->m.chunks[wanted[i]].comp : 0;
  if ((double)bytes >= gib) {
    set_status(screen_downloading, "Đang tải game (%.2f GB)…", (double)bytes / gib);
  } else {
    set_status(screen_downloading, "Đang tải bản cập nhật (%.1f MB)…", (double)bytes / mib);
  }
  reset_phase_clock();
  download_options o = {settings.threads, &cancel_requested, download_progress, nullptr, download_rate_limit()};
  download_sink sink = {deliver_downloaded, nullptr, t};
  t->download_rc = download_chunks(&p->m, wanted, (size_t)count, (const char* const*)p->channel.bundles.items,
                                   (size_t)p->channel.bundles.count, &sink, &o);
  if (t->download_rc == 0) show_installing(p);
  return t->download_rc;
}

bool run_install(pass_state* p, engine_opts* opts) {
  if (!plan_has_work(&p->plan)) return true;
  fetch_target target = {p, nullptr, nullptr, 0};
  opts->fetch = fetch_for_engine;
  opts->fetch_context = &target;
  if (p->plan.fetch_count == 0) show_installing(p);
  reset_phase_clock();
  int rc = engine_update(p->install, &p->m, &p->store, opts);
  if (rc == 0) return true;
  if (rc == engine_fetch_failed || (rc == engine_cancelled && target.download_rc == 6)) {
    set_status(screen_error, target.download_rc == 6 ? "Đã hủy tải."
                                                      : "Tải dữ liệu thất bại, hãy kiểm tra kết nối mạng rồi bấm Thử lại.");
  } else if (rc == engine_folder_in_way) {
    show_folder_in_way(p);
  } else if (rc == engine_chunk_missing) {
    set_status(screen_error, "Dữ liệu trên máy không khớp. Hãy vào Cài đặt → Sửa lỗi game để kiểm tra toàn bộ.");
  } else if (rc == engine_cancelled) {
    set_status(screen_error, "Đã hủy cài đặt.");
  } else {
    if (rc == engine_bad_data) {
      // The next plan would count a stored chunk that failed its check as cached again: drop the
      // cache so that the retry downloads it anew.
      p->close_store();
      log_cache_removal(p->cache_dir, " (it held data that did not verify)");
    }
    set_status(screen_error, "Cài đặt thất bại (mã %d). Hãy bấm Thử lại.", rc);
  }
  return false;
}

// The local phase: work folder, engine and downloader.
void update_game(pass_state* p) {
  if (repair_requested.exchange(0)) reset_state_db(p->install);
  if (!open_store(p)) return;
  engine_opts opts = {p->channel.channel, p->manifest_path, engine_progress, nullptr, &cancel_requested,
                      &p->folder_in_way};
  if (!run_plan(p, &opts) || !check_free_space(p) || !run_install(p, &opts)) return;
  plan_free(&p->plan);
  set_ready_status(&p->channel, "Sẵn sàng vào game");
  p->close_store();
  log_cache_removal(p->cache_dir, "");
}

void full_pass(void) {
  pass_state p;
  p.install = settings.install_dir;
  set_status(screen_checking, "Đang kiểm tra phiên bản…");
  if (!fetch_channel(&p) || !verify_channel(&p) || !parse_channel(&p)) return;
  const channel_info* c = &p.channel;
  record_issued(p.install, c->issued);
  set_channel_fields(c);
  if (self_update_check(c)) return;
  fetch_news(c);
  if (version_compare(c->min_launcher, launcher_version) > 0) {
    set_status(screen_error, "Cần launcher phiên bản %s trở lên (đang dùng %s). Hãy tải bản mới ở trang chủ.",
               c->min_launcher, launcher_version);
    return;
  }
  set_maintenance_message(c);
  if (!p.install || !*p.install) {
    set_status(screen_not_installed,
               "Chưa cài game. Bấm Cài đặt để chọn nơi tải game hoặc chỉ tới bản game có sẵn trên máy.");
    return;
  }
  if (!lock_install(&p) || !load_manifest(&p)) return;
  set_launch_block(&p.m.launch, c->intro_video);
  if (game_running()) {
    set_status(screen_game_running, "Game đang chạy. Hãy đóng game rồi bấm Thử lại để cập nhật.");
    return;
  }
  char* marker = path_join(p.install, "project-instance.json");
  bool dev_client = file_exists(marker);
  free(marker);
  if (dev_client) {
    log_msg("dev client detected (project-instance.json): update skipped");
    set_ready_status(c, "Client phát triển: không cập nhật. Sẵn sàng vào game");
    return;
  }
  update_game(&p);
}

// Whether the channel changed in a way the screen shows, or offers a launcher not yet tried.
bool poll_finds_change(void) {
  byte_buf bytes = {};
  channel_info c = {};
  bool parsed = fetch_url(settings.channel_url, channel_ceiling, &bytes) == 0 &&
                signature_valid(settings.channel_url, &bytes) &&
                !channel_stale(settings.channel_url, &bytes, settings.install_dir) &&
                channel_parse(bytes.data, (size_t)bytes.len, &c) == 0;
  buf_free(&bytes);
  if (!parsed) return false;
  // Compared in the form the model stores it, so that a long name does not count as a change.
  char release[sizeof model.release_id];
  copy_text(release, sizeof release, c.current.client);
  const char* message = c.maintenance.message ? c.maintenance.message : "";
  bool changed;
  {
    lock_enter(screen_lock());
    changed = strcmp(release, model.release_id) != 0 || c.maintenance.on != (model.screen == screen_maintenance) ||
              (c.maintenance.on && strcmp(message, model.maintenance_message ? model.maintenance_message : "") != 0);
    lock_leave(screen_lock());
  }
  bool offered = c.launcher.version && version_compare(c.launcher.version, launcher_version) > 0 && !after_update &&
                 !self_update_tried.load();
  if (changed || offered)
    log_msg("poll: channel changed (release %s, maintenance %s, launcher %s)", c.current.client,
            c.maintenance.on ? "on" : "off", offered ? c.launcher.version : "-");
  channel_free(&c);
  return changed || offered;
}

void end_pass(void) {
  if (!restart_pending.load()) remove_old_launchers();
  last_pass_end.store(now_seconds());
  worker_busy.exchange(0);
  post_to_window(msg_model_changed);
}

void pass_thread(void* arg) { update_pass((int)(intptr_t)arg); }

bool launch_pass(int poll) {
  if (start_detached_thread(pass_thread, (void*)(intptr_t)poll)) return true;
  worker_busy.store(0);
  return false;
}

bool claim_worker(void) {
  int32_t idle = 0;
  if (!worker_busy.compare_exchange_strong(idle, 1)) return false;
  cancel_requested.store(0);
  return true;
}

}  // namespace

int update_pass(int poll) {
  if (!poll || poll_finds_change()) full_pass();
  end_pass();
  return 0;
}

bool start_worker(int poll) {
  if (preview_mode) {
    if (poll) return false;
    {
      lock_enter(screen_lock());
      model.screen = screen_checking;
      copy_text(model.status_text, sizeof model.status_text, "Đang kiểm tra phiên bản…");
      model.done_bytes = model.total_bytes = 0;
      model.speed = 0;
      lock_leave(screen_lock());
    }
    worker_busy.store(1);
    post_to_window(msg_model_changed);
    return false;
  }
  return claim_worker() && launch_pass(poll);
}

void poll_tick(void) {
  if (preview_mode || worker_busy.load()) return;
  lock_enter(screen_lock());
  screen_state screen = model.screen;
  lock_leave(screen_lock());
  if (screen != screen_ready && screen != screen_maintenance) return;
  double interval = settings.poll_seconds;
  if (screen == screen_maintenance && interval > 60) interval = 60;
  if (now_seconds() - last_pass_end.load() < interval) return;
  if (claim_worker()) launch_pass(1);
}

void engine_progress(const char* stage, uint64_t done, uint64_t total, void* context) {
  if (strcmp(stage, "scan") == 0) {
    set_status(screen_checking, "Đang kiểm tra dữ liệu… %llu/%llu tệp", (unsigned long long)done,
               (unsigned long long)total);
  } else if (strcmp(stage, "build") == 0) {
    set_build_progress(done, total);
  } else if (strcmp(stage, "commit") == 0) {
    set_status(screen_installing, "Đang hoàn tất… %llu/%llu", (unsigned long long)done, (unsigned long long)total);
  } else if (strncmp(stage, "held ", 5) == 0) {
    set_status(screen_installing, "Đang chờ tệp %s được giải phóng…", stage + 5);
  }
}

void download_progress(uint64_t done, uint64_t total, void* context) { set_progress(done, total); }

void reset_state_db(const char* install_dir) {
  for (const char* name : {"state.db", "state.db-wal", "state.db-shm"}) {
    char* path = must_printf("%s/.zrq/%s", install_dir, name);
    file_remove(path);
    free(path);
  }
}
