#!/usr/bin/env python3
"""Writes the seed corpora of the fuzz targets into fuzz/corpus/<target>/
from the test suites' fixtures (XML documents, the user-data golden cases)
and a few request texts like those of the server tests. Run it again after
changing a fixture; files the fuzzer added (crashes kept as regressions) stay."""

import hashlib
import json
import pathlib
import re

ROOT = pathlib.Path(__file__).resolve().parents[2]
CORPUS = ROOT / "fuzz" / "corpus"
TESTDATA = ROOT / "tests" / "libvirtclient" / "testdata"
API_KEY = "fuzz0123456789abcdef0123456789abcdef0123456789abcdef0123456789ab"
PASSPHRASE = "fuzz passphrase"


def write(target, data):
    if isinstance(data, str):
        data = data.encode()
    folder = CORPUS / target
    folder.mkdir(parents=True, exist_ok=True)
    (folder / ("seed-" + hashlib.sha1(data).hexdigest()[:16])).write_bytes(data)


def domain_documents():
    texts = [p.read_text() for p in sorted((TESTDATA / "domain_xml").glob("*.xml"))]
    for node in sorted(TESTDATA.glob("*_node.xml")):
        texts += re.findall(r"<domain\b.*?</domain>", node.read_text(), re.S)
    return texts


def json_records():
    bodies = {
        0: [
            '{"Name":"web","imageName":"jammy.qcow2","imageType":"template","enableCloudInit":true,"MemoryMB":2048}',
            '{"Name":"a","MemoryMB":1024,"VCPUs":2,"ImageName":"","ImageType":"","StartOnCreate":false,'
            '"NetworkName":"default","DiskPool":"","DiskSizeGB":10,"EnableCloudInit":true,"cloudInit":'
            '{"commonFields":{"hostname":"web-01","username":"ubuntu","password":"s3cret","packages":["nginx"],'
            '"sshKeys":"ssh-ed25519 AAAA alice","networkConfig":{"useDHCP":false,"ipAddress":"192.0.2.10",'
            '"prefix":24,"gateway":"192.0.2.1","dnsServers":["192.0.2.53"]}},"rawUserData":""}}',
            '{"MemoryMB":1024,"MemoryMB":null,"Name":null}',
            '{"Name":"exact","NAME":"folded"}',
            '{"VCPUs":-4,"DiskSizeGB":18446744073709551615}',
            '{"VCPUs":1e2}',
        ],
        1: ['{"Name": "x", "SizeGB": 1, "Format": "qcow2"}'],
        2: ['{"name":"base","description":"d"}', '{"name":"a\\u003cb\\u0026c"}'],
        3: ['{"action": "Start"}', '{"action":"fly"}'],
        4: ['{"volumePath":"/var/lib/tovik/images/d.qcow2","targetDev":"vdb"}'],
        5: ['{"networkName":"default","model":"virtio","interfaceType":"bridge","source":"br0"}'],
        6: ['{"name":"web","uuid":"u","state":"running","memory_kb":2097152,"vcpus":2,"cpu_percent":12.5,'
            '"uptime_sec":42,"os_info":"Ubuntu","ip_addresses":null,"max_memory_kb":4194304,"xml":"<domain/>",'
            '"disks":[{"source_path":"/a","target_dev":"vda","device":"disk"}],"nics":[],"os":"hvm"}'],
        9: ['[1, 2.5, -0, 1e-7, "\\ud83d\\ude00", {"a": {"b": [null, true]}}]', '"\\u2028<&>"'],
    }
    for selector, texts in bodies.items():
        for text in texts:
            write("json_records", bytes([selector]) + text.encode())


def settings():
    documents = [
        {},
        {"api_key": "k", "server": {"host": "127.0.0.1", "port": 8080, "read_timeout": 5}},
        {"security": {"passphrase_hash": "$2a$10$abc", "rate_limit_requests": 10}, "unknown": [1, 2]},
        {"libvirt": {"uri": "test:///default", "iso_pool": "isos"}, "logging": {"level": "debug", "format": "text"}},
    ]
    for document in documents:
        write("settings", json.dumps(document, indent=2))
    write("settings", '{"server": {"port": 1}}\0TOVIK_SERVER_PORT=+80\nTOVIK_LOG_LEVEL=warn\n')
    write("settings", '{"server": "x"}')


def cloud_init():
    cases = json.loads((ROOT / "tests" / "golden" / "user_data_cases.json").read_text())
    for case in cases:
        config = case["config"]
        if config.get("rawUserData"):
            continue
        common = config.get("commonFields", {})
        network = common.get("networkConfig")
        fields = [
            common.get("hostname", ""),
            common.get("username", ""),
            common.get("password", ""),
            common.get("sshKeys", ""),
            "\n".join(common.get("packages") or []),
            "" if network is None else ("dhcp" if network.get("useDHCP") else "static"),
            (network or {}).get("ipAddress", ""),
            "x" * int((network or {}).get("prefix", 0)),
            (network or {}).get("gateway", ""),
            "\n".join((network or {}).get("dnsServers") or []),
        ]
        write("cloud_init", "\0".join(fields))


def snapshots():
    write("snapshot_xml", "<domainsnapshot><name>s&amp;1</name><state>shutoff</state>"
          "<creationTime> 1700000000 </creationTime><memory snapshot='no'/><domain><name>vm</name>"
          "<description>not mine</description></domain></domainsnapshot>")
    write("snapshot_xml", "<domainsnapshot><name>s</name><disks><disk name='vda' snapshot='internal'/>"
          "</disks></domainsnapshot>")
    write("snapshot_xml", "before\n<after> & \"quoted\"\t")
    for node in sorted(TESTDATA.glob("*_node.xml")):
        for text in re.findall(r"<domainsnapshot\b.*?</domainsnapshot>", node.read_text(), re.S):
            write("snapshot_xml", text)


def http_requests():
    bearer = "Authorization: Bearer " + API_KEY + "\r\n"
    host = "Host: 127.0.0.1:5550\r\n"

    def request(method, path, headers="", body=""):
        length = "Content-Length: %d\r\n" % len(body) if body else ""
        return "%s %s HTTP/1.1\r\n%s%s%s\r\n%s" % (method, path, host, headers, length, body)

    reads = ["/api/health", "/api/vms", "/api/vms/6695eb01-f6a4-8304-79aa-97f2502e193f",
             "/api/host/status", "/api/host/resources", "/api/storage-pools",
             "/api/storage-pools/default-pool/volumes", "/api/networks", "/api/images",
             "/api/vm-templates", "/api/activity?limit=5", "/api/image-repository",
             "/api/vms/6695eb01-f6a4-8304-79aa-97f2502e193f/snapshots",
             "/api/vms/6695eb01-f6a4-8304-79aa-97f2502e193f/performance", "/api/system-interfaces"]
    for path in reads:
        write("http_requests", request("GET", path, bearer))
    uuid = "6695eb01-f6a4-8304-79aa-97f2502e193f"
    writes = [
        ("POST", "/api/vms/%s/action" % uuid, '{"action":"stop"}'),
        ("POST", "/api/vms/%s/snapshots" % uuid, '{"name":"s1","description":"d"}'),
        ("POST", "/api/vms/%s/attach-network" % uuid, '{"networkName":"default","model":"virtio"}'),
        ("POST", "/api/storage-pools/default-pool/volumes", '{"Name":"v1","SizeGB":1,"Format":"qcow2"}'),
        ("PUT", "/api/networks/default", '{"autostart":true}'),
        ("POST", "/api/networks", '{"name":"n1","bridgeName":"virbr9","ipRange":"192.0.2.0/24"}'),
    ]
    for method, path, body in writes:
        write("http_requests", request(method, path, bearer + "Content-Type: application/json\r\n", body))
    write("http_requests", request("GET", "/api/vms") + request("GET", "/login"))
    write("http_requests", request("POST", "/login", "Content-Type: application/x-www-form-urlencoded\r\n",
                                   "passphrase=" + PASSPHRASE.replace(" ", "+")))
    write("http_requests", request("GET", "/", "Cookie: tovik_session=abc\r\n"))
    write("http_requests", request("GET", "/vms.html", "Accept-Encoding: gzip, br\r\nIf-None-Match: \"x\"\r\n"))
    write("http_requests", "POST /api/vms/%s/action HTTP/1.1\r\n%s%sTransfer-Encoding: chunked\r\n"
          "Expect: 100-continue\r\n\r\n5\r\n{\"act\r\n0e\r\nion\":\"start\"}\r\n0\r\n\r\n" % (uuid, host, bearer))
    write("http_requests", "GET /api/vms HTTP/1.0\r\n" + bearer + "Connection: keep-alive\r\n\r\n")
    write("http_requests", "OPTIONS * HTTP/1.1\r\n" + host + "\r\n")
    write("http_requests", "GET /api/vms/%2e%2e/x?%zz HTTP/1.1\r\n" + host + bearer + "\r\n")


def main():
    json_records()
    settings()
    for text in domain_documents():
        write("domain_xml", text)
    snapshots()
    cloud_init()
    http_requests()


if __name__ == "__main__":
    main()
