#!/usr/bin/python3
"""Offline checks of rendered Kubernetes manifests (kubectl kustomize output).

  check_manifests.py schema FILE
      Every document must build its kind's model of the Kubernetes Python
      client: no unknown field, every value of its field's type, every
      required field present. Names each fault with its path.
  check_manifests.py ini FILE
      Prints the daemon's INI file held by the ConfigMap.
  check_manifests.py agree FILE PORT CONNECTIONS
      The settings that must agree: the port the daemon reads from its INI
      file (PORT) is the container's port "dorvane", both probes' --port and
      the Service's target; CONNECTIONS leaves room for the probes; the grace
      period outlasts the daemon's drain.
"""
import re
import sys

import kubernetes.client
import yaml

# The models of the kinds the manifests hold.
MODELS = {
    ("apps/v1", "Deployment"): "V1Deployment",
    ("v1", "Service"): "V1Service",
    ("v1", "ConfigMap"): "V1ConfigMap",
    ("policy/v1", "PodDisruptionBudget"): "V1PodDisruptionBudget",
}
PRIMITIVES = {"str": str, "int": int, "bool": bool, "float": (int, float)}
# The daemon's drain limit without DORVANE_LIGHT_DRAIN_MS, in seconds.
DRAIN_SECONDS = 5
PORT_NAME = "dorvane"


class Fault(Exception):
    pass


def build(type_name, value, path):
    """The model or value of type_name made from value; Fault on any mismatch."""
    if type_name.startswith("list["):
        if not isinstance(value, list):
            raise Fault(f"{path}: a list expected, not {value!r}")
        return [build(type_name[5:-1], item, f"{path}[{i}]") for i, item in enumerate(value)]
    if type_name.startswith("dict("):
        inner = re.match(r"dict\(str, (.*)\)$", type_name).group(1)
        if not isinstance(value, dict):
            raise Fault(f"{path}: a map expected, not {value!r}")
        return {k: build(inner, v, f"{path}.{k}") for k, v in value.items()}
    if type_name == "object":  # int-or-string and free-form fields
        return value
    if type_name in PRIMITIVES:
        wanted = PRIMITIVES[type_name]
        if isinstance(value, bool) and type_name != "bool" or not isinstance(value, wanted):
            raise Fault(f"{path}: {type_name} expected, not {value!r}")
        return value
    if type_name == "datetime":
        return value
    model = getattr(kubernetes.client.models, type_name)
    if not isinstance(value, dict):
        raise Fault(f"{path}: a {type_name} map expected, not {value!r}")
    fields = {json: attr for attr, json in model.attribute_map.items()}
    arguments = {}
    for key, item in value.items():
        if key not in fields:
            raise Fault(f"{path}.{key}: unknown field of {type_name}")
        attr = fields[key]
        arguments[attr] = build(model.openapi_types[attr], item, f"{path}.{key}")
    configuration = kubernetes.client.Configuration()
    configuration.client_side_validation = True
    try:
        return model(local_vars_configuration=configuration, **arguments)
    except ValueError as error:
        raise Fault(f"{path}: {error}") from None


def documents(file):
    with open(file, encoding="utf-8") as stream:
        return [d for d in yaml.safe_load_all(stream) if d is not None]


def one(docs, kind):
    found = [d for d in docs if d.get("kind") == kind]
    if len(found) != 1:
        raise Fault(f"{len(found)} documents of kind {kind}, expected 1")
    return found[0]


def check_schema(docs):
    kinds = set()
    for doc in docs:
        key = (doc.get("apiVersion"), doc.get("kind"))
        if key not in MODELS:
            raise Fault(f"unexpected document {key}")
        build(MODELS[key], doc, f"{key[1]}/{doc.get('metadata', {}).get('name')}")
        kinds.add(key[1])
    missing = {kind for _, kind in MODELS} - kinds
    if missing:
        raise Fault(f"no {', '.join(sorted(missing))}")


def probe_port(probe, which):
    command = probe["exec"]["command"]
    if command[0] != "/usr/bin/dorvaneprobe":
        raise Fault(f"the {which} probe does not run /usr/bin/dorvaneprobe: {command}")
    return int(command[command.index("--port") + 1]) if "--port" in command else 51000


def check_agreement(docs, port, connections):
    pod = one(docs, "Deployment")["spec"]["template"]["spec"]
    container = pod["containers"][0]
    ports = {p.get("name"): p["containerPort"] for p in container["ports"]}
    found = {
        "containerPort " + PORT_NAME: ports.get(PORT_NAME),
        "readinessProbe --port": probe_port(container["readinessProbe"], "readiness"),
        "livenessProbe --port": probe_port(container["livenessProbe"], "liveness"),
    }
    target = one(docs, "Service")["spec"]["ports"][0]["targetPort"]
    found["Service targetPort"] = ports.get(target) if isinstance(target, str) else target
    for name, value in found.items():
        if value != port:
            raise Fault(f"{name} is {value}, but the daemon listens on {port}")
    if connections < 3:
        raise Fault(f"connections = {connections} leaves no room for a client beside two probes")
    grace = pod.get("terminationGracePeriodSeconds", 30)
    if grace <= DRAIN_SECONDS:
        raise Fault(f"terminationGracePeriodSeconds {grace} does not outlast the drain")


def main(argv):
    docs = documents(argv[2])
    if argv[1] == "schema":
        check_schema(docs)
    elif argv[1] == "ini":
        sys.stdout.write(one(docs, "ConfigMap")["data"]["dorvane.ini"])
    elif argv[1] == "agree":
        check_agreement(docs, int(argv[3]), int(argv[4]))
    else:
        raise Fault(f"unknown check {argv[1]}")


if __name__ == "__main__":
    try:
        main(sys.argv)
    except (Fault, KeyError, IndexError, ValueError) as error:
        print(f"manifest check: {error}", file=sys.stderr)
        sys.exit(1)
