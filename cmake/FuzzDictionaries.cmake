# The dictionary of each fuzz target whose format has keywords or magic
# values worth handing the mutator whole. Each format's file lives beside
# the fuzz targets of the module that owns the format; a target not listed
# runs without one.

tessel_fuzz_dict(bluetooth/stack/hci/fuzz/hci.dict TARGETS
  hci_rx_fuzz hci_cmd_complete_fuzz hci_trace_fuzz le_meta_fuzz
  h4_rx_fuzz h4ds_rx_fuzz h5_rx_fuzz usb_rx_fuzz corvexbt_rx_fuzz
  btc_host_input_fuzz)
tessel_fuzz_dict(bluetooth/stack/l2cap/fuzz/l2cap.dict TARGETS
  l2cap_sig_fuzz l2cap_config_fuzz l2cap_le_fuzz l2cap_rx_fuzz)
tessel_fuzz_dict(bluetooth/stack/sdp/fuzz/sdp.dict TARGETS
  sdp_dataelement_fuzz sdp_pdu_fuzz)
tessel_fuzz_dict(bluetooth/stack/rfcomm/fuzz/rfcomm.dict TARGETS
  rfcomm_frame_fuzz)
tessel_fuzz_dict(wifi/driverapi/fuzz/ieee80211.dict TARGETS
  information_elements_fuzz scan_result_fuzz anqp_fuzz wifi_network_fuzz)
tessel_fuzz_dict(platform/primlib/fuzz/plist.dict TARGETS
  primlib_plist_fuzz prefs_contents_fuzz debug_overrides_fuzz
  quillon_filter_store_fuzz quillon_metadata_store_fuzz
  unserialized_fuzz device_link_events_fuzz wifidriver_fixture_fuzz
  lockvault_state_fuzz telephony_state_fuzz foredeck_layout_fuzz)
tessel_fuzz_dict(platform/mailengine/fuzz/imap.dict TARGETS
  mailengine_imap_reply_fuzz mailengine_imap_utf7_fuzz)
tessel_fuzz_dict(platform/mailengine/fuzz/mime.dict TARGETS
  mailengine_mime_fuzz mailengine_support_email_address_fuzz)
tessel_fuzz_dict(platform/foundation/fuzz/url.dict TARGETS
  foundation_gnd_url_fuzz composesheet_mailto_fuzz
  quillon_message_url_fuzz quillon_message_id_url_fuzz)
