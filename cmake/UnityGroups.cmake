# Files compiled together, a group per translation unit (see
# orvel_unity_groups in cmake/Orvel.cmake): the layer libraries' and their
# test programs'. A group's files must not define the same name in their
# anonymous namespaces, nor one that a later file's headers use. Every C++ file
# of these programs and libraries is named here once, in a group or among the
# files compiled ALONE (the command files past one a group, which each name
# their table kRows, and the few that clash with every group); configuring
# stops on a file named nowhere and on a name that is no file.

# The libraries.
orvel_unity_groups(orvel_core src/core
  "base64.cpp big_buffer.cpp cp1256.cpp crypto.cpp days.cpp failure_text.cpp file_io.cpp
   json/describe.cpp"
  "json/parse.cpp json/record.cpp json/value.cpp json/write.cpp part_files.cpp path_name.cpp
   sqlite.cpp target_guard.cpp"
  "text.cpp unicode.cpp")
orvel_unity_groups(orvel_engine src/engine
  "calendar.cpp cpm.cpp holidays.cpp model.cpp model_schedule.cpp network.cpp tracking.cpp")
orvel_unity_groups(orvel_platform src/platform
  "dialog_texts.cpp files.cpp folder_lock.cpp folders.cpp headless.cpp machine_id.cpp opener.cpp
   page_table.cpp"
  "process.cpp request_limit.cpp scripted_dialogs.cpp secret.cpp stop_signals.cpp task_pool.cpp
   window/chooser_columns.cpp"
  "window/display.cpp window/gtk_dialogs.cpp window/main_thread.cpp window/page_calls.cpp
   window/page_commands.cpp window/page_restart.cpp window/page_scheme.cpp window/pdf_dates.cpp"
  "window/print_folder.cpp window/select_menu.cpp window/window_drag.cpp window/window_edges.cpp
   window/window_shell.cpp window/window_size.cpp window/window_tooltips.cpp"
  # Its descriptor type and write_all are named as in files.cpp and secret.cpp.
  ALONE single_instance.cpp)
orvel_unity_groups(orvel_store src/store
  "audit.cpp backup.cpp baseline.cpp calendar_assign.cpp calendar_block.cpp calendar_edits.cpp
   calendar_load.cpp calendar_store.cpp consultant_readers.cpp"
  "catalog.cpp changes.cpp code_text.cpp codes.cpp consultant.cpp consultant_text.cpp
   consultant_xlsx.cpp"
  "custom_activities.cpp db.cpp db_seed.cpp export_names.cpp finance.cpp form_lists.cpp hasr.cpp
   hasr_file.cpp"
  "layer_maps.cpp loop_check.cpp mobile.cpp mspdi.cpp office_requests.cpp progress.cpp project_copy.cpp
   project_file.cpp project_file_check.cpp"
  "project_file_values.cpp projects.cpp qa.cpp recovery.cpp relations.cpp reports.cpp
   result_figures.cpp schedule_view.cpp"
  "scratch.cpp scratch_input.cpp scratch_view.cpp seed.cpp settings.cpp site_updates.cpp
   table_dump.cpp template_drafts.cpp"
  "template_versions.cpp tracking.cpp undo.cpp users.cpp villa_model.cpp wbs.cpp wbs_name.cpp
   xer.cpp"
  "xer_template.cpp xer_text.cpp xlsx.cpp"
  # Its Workbook::Impl holds types of its anonymous namespace: GCC warns of that
  # in any file but the one compiled.
  ALONE xlsx_read.cpp)
orvel_unity_groups(orvel_app src/app
  "ai/attachment.cpp ai/chat.cpp ai/key_store.cpp cmd/activities.cpp"
  "cmd/exports.cpp net/server/office_state.cpp net/wire/pairing.cpp net/server/request_gate.cpp
   net/server/revision.cpp net/wire/sealed.cpp net/wire/sealed_head.cpp net/server/sessions.cpp
   net/server/write_once.cpp payload/results.cpp"
  "cmd/files.cpp readers.cpp setup.cpp shell.cpp shell_page.cpp state.cpp
   update/device_identity.cpp update/install.cpp update/reset_file.cpp"
  "cmd/mobile.cpp cmd/pictures.cpp"
  "cmd/qa.cpp update/signed_file.cpp update/update_check.cpp wal_checkpoints.cpp"
  "cmd/settings.cpp net/wire/file_commands.cpp net/server/file_transfer.cpp
   net/wire/http_client.cpp net/wire/http_head.cpp net/wire/local_addresses.cpp
   net/server/nonce_log.cpp net/server/office_server.cpp"
  "cmd/templates.cpp edit/undo_history.cpp figures_ahead.cpp login_throttle.cpp mobile/intake.cpp
   mobile/qr.cpp mobile/site_data.cpp mobile/site_input.cpp mobile/site_server.cpp"
  "cmd/undo.cpp net/wire/byte_budget.cpp net/client/client_calls.cpp net/client/client_files.cpp
   net/client/client_link.cpp net/client/client_transport.cpp net/server/devices.cpp
   net/wire/discovery.cpp net/wire/env.cpp"
  "net/client/pending_old_record.cpp net/client/pending_outcomes.cpp net/client/pending_store.cpp
   net/client/pending_writes.cpp"
  "cmd/villa_models.cpp dispatch/gates.cpp dispatch/router.cpp dispatch/table.cpp dxf/dwg.cpp
   dxf/reader.cpp edit/frame.cpp"
  ALONE
  # Its HttpServer::Impl holds types of its anonymous namespace (as xlsx_read.cpp).
  net/wire/http_server.cpp
  cmd/app.cpp cmd/assistant.cpp cmd/backup.cpp cmd/baselines.cpp cmd/calendars.cpp cmd/codes.cpp
  cmd/consultant.cpp cmd/drawings.cpp cmd/finance.cpp cmd/layer_maps.cpp cmd/net.cpp
  cmd/progress.cpp cmd/projects.cpp cmd/recovery.cpp cmd/relations.cpp cmd/reports.cpp
  cmd/scratch.cpp cmd/takeoff.cpp cmd/updates.cpp cmd/users.cpp cmd/wbs.cpp)

# The test programs.
orvel_unity_groups(orvel_core_tests src/core
  "big_buffer_test.cpp cp1256_test.cpp crypto_test.cpp days_test.cpp failure_text_test.cpp
   file_io_test.cpp json/calendar_edit_test.cpp json/parse_test.cpp"
  "json/record_test.cpp json/record_text_test.cpp json/value_test.cpp json/write_test.cpp
   lock_test.cpp part_files_test.cpp sqlite_test.cpp target_guard_test.cpp"
  "text_test.cpp unicode_test.cpp")
orvel_unity_groups(orvel_engine_tests src/engine
  "calendar_test.cpp cpm_test.cpp holidays_test.cpp model_schedule_test.cpp"
  "network_test.cpp tracking_test.cpp")
orvel_unity_groups(orvel_platform_tests src/platform
  "dialog_texts_test.cpp folder_lock_test.cpp folders_test.cpp headless_test.cpp
   machine_id_test.cpp opener_test.cpp scripted_dialogs_test.cpp secret_test.cpp"
  "single_instance_test.cpp window/chooser_columns_test.cpp window/page_calls_test.cpp
   window/pdf_dates_test.cpp window/window_size_test.cpp")
orvel_unity_groups(orvel_store_tests src/store
  "backup_test.cpp baseline_test.cpp calendar_assign_test.cpp calendar_block_test.cpp
   calendar_edits_test.cpp calendar_load_test.cpp calendar_store_test.cpp"
  "catalog_test.cpp consultant_text_test.cpp tracking_test.cpp"
  "changes_test.cpp codes_test.cpp consultant_readers_test.cpp consultant_test.cpp
   custom_activities_test.cpp db_seed_test.cpp"
  "consultant_xlsx_test.cpp users_test.cpp"
  "db_test.cpp export_names_test.cpp finance_test.cpp form_lists_test.cpp hasr_test.cpp
   layer_maps_test.cpp loop_check_test.cpp mobile_test.cpp"
  "mspdi_test.cpp progress_test.cpp project_copy_test.cpp project_file_test.cpp projects_test.cpp
   qa_test.cpp records_test.cpp recovery_test.cpp"
  "relations_test.cpp reports_test.cpp result_figures_test.cpp row_cache_test.cpp
   schedule_view_test.cpp scratch_input_test.cpp scratch_test.cpp scratch_view_test.cpp"
  "seed_test.cpp seeded_projects_test.cpp settings_test.cpp site_updates_test.cpp
   template_drafts_test.cpp template_versions_test.cpp undo_test.cpp"
  "villa_model_test.cpp wbs_name_test.cpp wbs_test.cpp xer_template_test.cpp xer_test.cpp")
# mobile/site_input_test.cpp names its photo helpers as the other mobile tests do.
orvel_unity_groups(orvel_app_tests src/app
  "ai/attachment_test.cpp ai/chat_test.cpp ai/key_store_test.cpp cmd/backup_test.cpp
   cmd/baselines_test.cpp cmd/calendars_test.cpp cmd/consultant_test.cpp cmd/files_test.cpp
   mobile/site_input_test.cpp"
  "cmd/mobile_test.cpp cmd/net_test.cpp cmd/progress_test.cpp cmd/projects_test.cpp
   cmd/scratch_test.cpp cmd/takeoff_test.cpp cmd/templates_test.cpp cmd/undo_test.cpp"
  "cmd/users_test.cpp cmd/villa_models_test.cpp cmd/wbs_test.cpp dispatch/gates_test.cpp
   dispatch/router_test.cpp dispatch/table_test.cpp dxf/dwg_test.cpp dxf/reader_test.cpp"
  "edit/frame_test.cpp edit/undo_history_test.cpp login_throttle_test.cpp mobile/intake_test.cpp
   mobile/qr_test.cpp mobile/site_data_test.cpp"
  "mobile/site_server_test.cpp update/install_test.cpp update/reset_file_test.cpp
   update/signed_file_test.cpp update/update_check_test.cpp wal_checkpoints_test.cpp"
  "net/wire/byte_budget_test.cpp net/client/client_link_test.cpp net/wire/discovery_test.cpp
   net/server/file_transfer_test.cpp net/wire/http_server_test.cpp net/server/nonce_log_test.cpp
   net/server/office_server_test.cpp net/wire/pairing_test.cpp net/client/pending_writes_test.cpp"
  "net/server/office_heads_test.cpp net/server/office_sessions_test.cpp
   net/server/office_transfers_test.cpp net/server/office_writes_test.cpp"
  "net/server/revision_test.cpp net/server/write_once_test.cpp net/wire/sealed_test.cpp
   payload/payload_test.cpp readers_test.cpp setup_test.cpp shell_page_test.cpp
   update/device_identity_test.cpp")
# data_file_road_test.cpp's sign-in texts and window/tracking_test.cpp's page
# helpers are named as in other tests: each sits in a group without those names.
orvel_unity_groups(orvel_e2e_tests tests
  "assistant_e2e_test.cpp calendar_edit_office_test.cpp chosen_places_road_test.cpp
   drafts_scratch_road_test.cpp records_road_test.cpp"
  "backup_road_test.cpp closing_road_test.cpp office_files_e2e_test.cpp"
  "drawings_e2e_test.cpp exchange_files_test.cpp main_road_test.cpp window/tracking_test.cpp
   window/tracking_rows_test.cpp"
  "exchange_e2e_test.cpp failed_changes_test.cpp failure_texts_e2e_test.cpp
   imports_exports_all_or_nothing_test.cpp office_linked_e2e_test.cpp data_file_road_test.cpp"
  "office_network_test.cpp office_proxy_test.cpp page_commands_test.cpp saved_files_road_test.cpp
   shell_e2e_test.cpp site_e2e_test.cpp site_tracking_road_test.cpp"
  "startup_test.cpp undo_office_test.cpp updates_e2e_test.cpp window/closing_test.cpp
   window/dialogs_test.cpp window/drawings_test.cpp window/exchange_test.cpp window/forms_test.cpp"
  "window/gantt_test.cpp window/keyboard_test.cpp window/layout_test.cpp window/main_road_test.cpp
   window/menu_test.cpp window/office_link_test.cpp window/office_main_test.cpp
   window/office_notice_test.cpp"
  "window/harness.cpp window/layout_panel_test.cpp window/tracking_loading_test.cpp
   window/typed_input_test.cpp window/villa_drawing_test.cpp"
  "window/office_outcome_test.cpp window/office_session_test.cpp window/page_process_test.cpp
   window/records_test.cpp window/shell_test.cpp window/site_test.cpp window/templates_test.cpp
   window/texts_test.cpp window/title_bar_test.cpp"
  "window/layout_lines_test.cpp window/layout_tabs_test.cpp window/typed_after_press_test.cpp")
