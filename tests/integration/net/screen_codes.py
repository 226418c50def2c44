"""Screen codes that name a host of the test namespaces without the cloud: the six-letter code and
the 13-character hex form."""


def letter_code(address, port):
    """The six-letter code of a 10.x.y.z host and a port 49152..49168."""
    _, b, c, d = (int(x) for x in address.split("."))
    v = b * 1114112 + c * 4352 + d * 17 + (port - 49152)
    letters = ""
    for _ in range(6):
        letters = chr(ord("a") + v % 26) + letters
        v //= 26
    return letters


def hex_code(address, port):
    """Five hex digits of the port, then two per address byte."""
    return "%05x" % port + "".join("%02x" % int(x) for x in address.split("."))
