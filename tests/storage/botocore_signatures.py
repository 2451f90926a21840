"""Prints botocore's Authorization header, then its presigned URL, for each request of a JSON list."""
import datetime
import json
import sys
from unittest import mock
from urllib.parse import quote, urlencode

from botocore import auth
from botocore.awsrequest import AWSRequest
from botocore.credentials import Credentials


class Frozen(datetime.datetime):
    @classmethod
    def utcnow(cls):
        return cls.utcfromtimestamp(int(sys.argv[1]))


keys = Credentials("id", "se/cret+key")
with mock.patch("datetime.datetime", Frozen):
    for case in json.loads(sys.argv[2]):
        url = case["base"] + quote(case["key"], safe="/~")
        query = urlencode(case["query"], quote_via=quote)
        request = AWSRequest("PUT", url + ("?" + query if query else ""), {"x-amz-copy-source": "/b/a"}, b"body")
        auth.S3SigV4Auth(keys, "s3", case["region"]).add_auth(request)
        print(request.headers["Authorization"])
        link = AWSRequest("GET", url)
        auth.S3SigV4QueryAuth(keys, "s3", case["region"], expires=90).add_auth(link)
        print(link.url)
