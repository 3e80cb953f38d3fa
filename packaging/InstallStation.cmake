# Run at install time, when the prefix is known (cpack installs under /usr whatever the build
# was configured with): the station unit names vt58ctl and the folder of its files by their
# installed paths.
if(CMAKE_INSTALL_PREFIX STREQUAL "/usr")
  set(sysconfdir /etc)
else()
  set(sysconfdir ${CMAKE_INSTALL_PREFIX}/etc)
endif()
set(bindir ${CMAKE_INSTALL_PREFIX}/bin)
configure_file(${vt58_station_unit} ${vt58_station_staging}/vt58ctl@.service @ONLY)
# systemd reads lib/systemd/system under the prefix, not the multiarch library folder.
file(INSTALL ${vt58_station_staging}/vt58ctl@.service DESTINATION ${CMAKE_INSTALL_PREFIX}/lib/systemd/system)
