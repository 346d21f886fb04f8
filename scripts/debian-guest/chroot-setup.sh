#!/bin/sh
# Runs inside the Debian root tree (chroot) built by build-debian-guest.sh:
# installs the guest's packages with apt and configures the services.
set -eu
export DEBIAN_FRONTEND=noninteractive LC_ALL=C.UTF-8 LANG=C.UTF-8

packages="linux-image-cloud-amd64 cloud-init qemu-guest-agent openssh-server sudo cloud-guest-utils"

apt-get update -q
apt-get install -y -q --no-install-recommends $packages

# Services: networking, SSH, serial login. The guest agent needs no enabling: udev starts it
# when the virtio port org.qemu.guest_agent.0 appears.
systemctl enable systemd-networkd.service systemd-networkd-wait-online.service
systemctl enable ssh.service tovik-ssh-host-keys.service
systemctl enable serial-getty@ttyS0.service
systemctl enable cloud-init-local.service cloud-init.service cloud-config.service cloud-final.service
test -f /lib/udev/rules.d/60-qemu-guest-agent.rules || test -f /usr/lib/udev/rules.d/60-qemu-guest-agent.rules

# Host keys, machine identity and package sources must not be baked into the image.
rm -f /etc/ssh/ssh_host_*
: > /etc/machine-id
rm -f /var/lib/dbus/machine-id
: > /etc/apt/sources.list
rm -rf /etc/apt/sources.list.d/*
# Downloaded packages stay in /var/cache/apt/archives: the build script keeps them for later builds
# and removes them from the tree.
rm -rf /var/lib/apt/lists/* /var/cache/apt/*.bin
find /usr/share/doc -type f ! -name copyright -delete
find /usr/share/locale -mindepth 1 -maxdepth 1 ! -name locale.alias -exec rm -rf {} +
rm -rf /usr/share/man/* /usr/share/info/* /var/log/*.log /var/log/apt/* /tmp/* /root/.cache
