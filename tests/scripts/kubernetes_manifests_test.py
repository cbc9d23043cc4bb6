#!/usr/bin/python3
"""Holds rendered Kubernetes manifests of tessaline against what they promise.

    kubernetes_manifests_test.py MANIFESTS USER_ID ACCOUNT...

MANIFESTS is what dist/kubernetes/render printed for the ACCOUNTs. Each
account must have one CronJob that forbids overlapping runs, has a starting
deadline, a run deadline and a back-off limit, and whose pod runs as the
image's numeric user USER_ID, non-root, on a read-only root with every
capability dropped and the runtime's default seccomp profile. The pod mounts
exactly /config (read-only, the credentials from a Secret as files), /state
and /out (each a claim of its own, found among the manifests), takes no
secret from the environment, and keeps the image's command.

Every object is also read into the models of Debian's Kubernetes Python
client and written back: a field the API does not know, a value of the wrong
type or a missing required field makes the two differ, offline.

Prints one line per finding and exits 1 when there is any.
"""

import json
import sys

import yaml
from kubernetes.client import ApiClient

MODELS = {
    ("batch/v1", "CronJob"): "V1CronJob",
    ("v1", "PersistentVolumeClaim"): "V1PersistentVolumeClaim",
}

findings = []


def finding(where, text):
    findings.append(f"{where}: {text}")


class _Reply:
    """What ApiClient.deserialize reads: a body of JSON."""

    def __init__(self, document):
        self.data = json.dumps(document)


def differences(original, written, path=""):
    """Paths at which the model's rendering differs from the manifest."""
    if isinstance(original, dict) and isinstance(written, dict):
        out = []
        for key in sorted(set(original) | set(written)):
            if key not in written:
                out.append(f"{path}.{key} unknown to the API")
            elif key not in original:
                out.append(f"{path}.{key} added by the model")
            else:
                out += differences(original[key], written[key], f"{path}.{key}")
        return out
    if isinstance(original, list) and isinstance(written, list):
        if len(original) != len(written):
            return [f"{path} has {len(original)} items, the model {len(written)}"]
        out = []
        for index, (a, b) in enumerate(zip(original, written)):
            out += differences(a, b, f"{path}[{index}]")
        return out
    if original != written or type(original) is not type(written):
        return [f"{path} is {original!r}, the model reads {written!r}"]
    return []


def validate(document, where):
    """Offline schema check through the client's models."""
    key = (document.get("apiVersion"), document.get("kind"))
    if key not in MODELS:
        finding(where, f"unexpected object {key}")
        return
    client = ApiClient()
    try:
        model = client.deserialize(_Reply(document), MODELS[key])
    except (ValueError, TypeError) as error:
        finding(where, f"not a valid {key[1]}: {error}")
        return
    written = client.sanitize_for_serialization(model)
    for text in differences(document, written):
        finding(where, text)


def check_cron_job(job, claims, user_id, where):
    spec = job.get("spec", {})
    schedule = str(spec.get("schedule", "")).split()
    if len(schedule) != 5 or not schedule[0].isdigit() or int(schedule[0]) > 59:
        finding(where, f"schedule {spec.get('schedule')!r} has no fixed minute")
    if spec.get("concurrencyPolicy") != "Forbid":
        finding(where, "concurrencyPolicy is not Forbid")
    if not isinstance(spec.get("startingDeadlineSeconds"), int):
        finding(where, "no startingDeadlineSeconds")
    job_spec = spec.get("jobTemplate", {}).get("spec", {})
    for field in ("activeDeadlineSeconds", "backoffLimit"):
        if not isinstance(job_spec.get(field), int):
            finding(where, f"no {field}")
    pod = job_spec.get("template", {}).get("spec", {})
    if pod.get("restartPolicy") != "Never":
        finding(where, "restartPolicy is not Never")
    pod_security = pod.get("securityContext", {})
    containers = pod.get("containers", [])
    if len(containers) != 1:
        finding(where, f"{len(containers)} containers, one expected")
        return
    container = containers[0]
    security = container.get("securityContext", {})

    def effective(field):
        return security.get(field, pod_security.get(field))

    if effective("runAsNonRoot") is not True:
        finding(where, "runAsNonRoot is not set")
    if effective("runAsUser") != user_id:
        finding(where, f"runAsUser is {effective('runAsUser')}, the image's user {user_id}")
    if security.get("readOnlyRootFilesystem") is not True:
        finding(where, "readOnlyRootFilesystem is not set")
    if security.get("allowPrivilegeEscalation") is not False:
        finding(where, "allowPrivilegeEscalation is not false")
    if security.get("capabilities", {}).get("drop") != ["ALL"]:
        finding(where, "not every capability is dropped")
    if security.get("capabilities", {}).get("add"):
        finding(where, "capabilities are added")
    if (effective("seccompProfile") or {}).get("type") != "RuntimeDefault":
        finding(where, "seccomp profile is not RuntimeDefault")
    if "command" in container or "args" in container:
        finding(where, "the image's command is overridden")
    for variable in container.get("env", []):
        if "secretKeyRef" in variable.get("valueFrom", {}):
            finding(where, f"secret in the environment: {variable.get('name')}")
    for source in container.get("envFrom", []):
        if "secretRef" in source:
            finding(where, "secret in the environment through envFrom")

    volumes = {volume.get("name"): volume for volume in pod.get("volumes", [])}
    mounts = {mount.get("mountPath"): mount for mount in container.get("volumeMounts", [])}
    if sorted(mounts) != ["/config", "/out", "/state"]:
        finding(where, f"mounts {sorted(mounts)}, expected /config, /out, /state")
        return
    for path, mount in mounts.items():
        if "subPath" in mount or "subPathExpr" in mount:
            finding(where, f"{path} is a subPath, which the image's user cannot write")
        if mount.get("readOnly", False) != (path == "/config"):
            finding(where, f"{path} readOnly is {mount.get('readOnly', False)}")
    config = volumes.get(mounts["/config"].get("name"), {})
    secret_files = []
    if "secret" in config:
        secret_files = [config["secret"]]
    for source in config.get("projected", {}).get("sources", []):
        if "secret" in source:
            secret_files.append(source["secret"])
    if not any(item.get("path") == "netrc" for secret in secret_files
               for item in secret.get("items", [])):
        finding(where, "/config holds no netrc file from a Secret")
    for path in ("/state", "/out"):
        volume = volumes.get(mounts[path].get("name"), {})
        claim = volume.get("persistentVolumeClaim", {}).get("claimName")
        if claim is None:
            finding(where, f"{path} is not a persistent volume claim")
        elif claim not in claims:
            finding(where, f"{path} claims {claim}, which the manifests do not make")
    state_claim = volumes.get(mounts["/state"].get("name"), {})
    out_claim = volumes.get(mounts["/out"].get("name"), {})
    if state_claim == out_claim:
        finding(where, "/state and /out share one claim")


def main():
    if len(sys.argv) < 4:
        print(__doc__, file=sys.stderr)
        return 2
    manifests, user_id, accounts = sys.argv[1], int(sys.argv[2]), sys.argv[3:]
    with open(manifests, encoding="utf-8") as stream:
        documents = [d for d in yaml.safe_load_all(stream) if d is not None]
    for index, document in enumerate(documents):
        validate(document, f"object {index + 1}")
    claims = {d["metadata"]["name"] for d in documents
              if d.get("kind") == "PersistentVolumeClaim"}
    jobs = [d for d in documents if d.get("kind") == "CronJob"]
    names = sorted(job.get("metadata", {}).get("name") for job in jobs)
    expected = sorted(f"tessaline-{account}" for account in accounts)
    if names != expected:
        finding(manifests, f"CronJobs {names}, expected one per account: {expected}")
    for job in jobs:
        check_cron_job(job, claims, user_id, job.get("metadata", {}).get("name"))
    for text in findings:
        print(f"kubernetes manifests: {text}")
    return 1 if findings else 0


if __name__ == "__main__":
    sys.exit(main())
