import { mount } from "../mount";
import { DetailPage } from "../pages/vms_detail/detail_page";

mount(<DetailPage />);
