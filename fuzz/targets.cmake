# One line per fuzz program: its name (source <name>.cpp, seeds corpus/<name>/)
# and the libraries it exercises.
miraxo_fuzz_target(refcore_http_head LIBS miraxovpn_refcore)
miraxo_fuzz_target(refcore_socks5 LIBS miraxovpn_refcore)
miraxo_fuzz_target(refcore_tun_packet LIBS miraxovpn_refcore)
miraxo_fuzz_target(refcore_dns_query LIBS miraxovpn_refcore)
miraxo_fuzz_target(refcore_config LIBS miraxovpn_refcore)
